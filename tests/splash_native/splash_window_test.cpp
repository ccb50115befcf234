#include "splash_native/splash_window.hpp"

#include <cmath>
#include <condition_variable>
#include <thread>

namespace qz::splash_native {
namespace {

using namespace std::chrono_literals;

// Records what the renderer asked of its window.
class RecordingSurface : public SplashSurface {
 public:
  void show(int x, int y, int width, int height) override {
    std::lock_guard lock(mutex_);
    shown_ = true;
    geometry_ = {x, y, width, height};
  }
  void present(const RgbaImage& frame) override {
    std::lock_guard lock(mutex_);
    ++frames_;
    last_size_ = {frame.width, frame.height};
    changed_.notify_all();
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  bool wait_for_frames(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return frames_ >= count; });
  }
  int frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  bool shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::array<int, 4> geometry() const {
    std::lock_guard lock(mutex_);
    return geometry_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false;
  bool closed_ = false;
  int frames_ = 0;
  std::array<int, 4> geometry_{};
  std::pair<int, int> last_size_{};
};

// The target only rises, is clamped, ignores non-finite values; an empty
// label keeps the previous one.
TEST(SplashProgress, TargetAndLabelRules) {
  SplashShared splash("1.35.0", "Starting", "tagline");
  EXPECT_EQ(splash.snapshot().version_text, "v1.35.0");
  set_splash_progress(splash, 50.0F, "Opening database");
  set_splash_progress(splash, 30.0F, "");
  EXPECT_EQ(splash.snapshot().target_percent, 50.0F);
  EXPECT_EQ(splash.snapshot().label, "Opening database");
  set_splash_progress(splash, -5.0F, "");
  EXPECT_EQ(splash.snapshot().target_percent, 50.0F);
  set_splash_progress(splash, NAN, "Still here");
  EXPECT_EQ(splash.snapshot().target_percent, 50.0F);
  EXPECT_EQ(splash.snapshot().label, "Still here");
  set_splash_progress(splash, 150.0F, "");
  EXPECT_EQ(splash.snapshot().target_percent, 100.0F);
}

// A target 10 above the shown value is approached by 22% steps, then snaps.
TEST(SplashProgress, EasingSteps) {
  float shown = 28.0F;
  int steps = 0;
  while (shown != 38.0F && steps < 100) {
    const float next = ease_shown_percent(shown, 38.0F);
    if (38.0F - shown >= 0.4F) {
      EXPECT_NEAR(next, shown + (38.0F - shown) * 0.22F, 1e-5);
    }
    shown = next;
    ++steps;
  }
  EXPECT_EQ(shown, 38.0F);
  EXPECT_EQ(steps, 14);  // 13 eased steps, then the snap
  EXPECT_EQ(ease_shown_percent(50.0F, 40.0F), 40.0F);
}

// A close that comes before the window exists: it is never shown.
TEST(SplashRenderer, ClosedBeforeCreationIsNeverShown) {
  auto splash = std::make_shared<SplashShared>("1.35.0", "Starting", "tagline");
  auto surface = std::make_shared<RecordingSurface>();
  close_splash(*splash);
  SplashOptions options;
  options.surface = surface;
  run_splash_renderer(splash, options);
  EXPECT_FALSE(surface->shown());
  EXPECT_EQ(surface->frames(), 0);
  EXPECT_FALSE(splash->has_window());
}

// The window is centred in the work area, repaints on progress, and closing
// ends the loop; later reports and closes are harmless.
TEST(SplashRenderer, RunsEasesAndCloses) {
  auto splash = std::make_shared<SplashShared>("1.35.0", "Starting", "tagline");
  auto surface = std::make_shared<RecordingSurface>();
  SplashOptions options;
  options.surface = surface;
  options.scale = 1.5F;
  options.work_area = {0, 0, 1920, 1040};
  options.client_area_animations = false;
  std::thread renderer([&] { run_splash_renderer(splash, options); });
  ASSERT_TRUE(surface->wait_for_frames(1));
  EXPECT_EQ(surface->geometry(), (std::array<int, 4>{645, 310, 630, 420}));
  set_splash_progress(*splash, 40.0F, "Loading");
  EXPECT_TRUE(splash->wait_until([](const auto& shown, bool) { return shown.shown_percent == 40.0F; }, 30s));
  EXPECT_GE(surface->frames(), 2);
  close_splash(*splash);
  close_splash(*splash);
  renderer.join();
  EXPECT_TRUE(surface->closed());
  EXPECT_FALSE(splash->has_window());
  set_splash_progress(*splash, 60.0F, "After");
  EXPECT_EQ(splash->snapshot().label, "After");
}

// Only one splash per process; headless, it still eases and closes.
TEST(SplashRenderer, SecondStartIsRefused) {
  auto first = start_splash("1.35.0", "Starting", "tagline");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(start_splash("1.35.0", "Again", "tagline"), nullptr);
  set_splash_progress(*first, 5.0F, "");
  EXPECT_TRUE(first->wait_until([](const auto& shown, bool) { return shown.shown_percent == 5.0F; }, 30s));
  close_splash(*first);
  EXPECT_TRUE(first->wait_until([](const auto&, bool has_window) { return !has_window; }, 30s));
}

}  // namespace
}  // namespace qz::splash_native
