/*
 * Runs the splash on a detached thread and passes it progress and close requests through a message
 * queue. start_splash claims the process-wide cell, then the thread publishes its queue, paints a
 * first frame and loops until a close message. Callers write the target percent, label and closed
 * flag under mutex_ and then post, while the renderer copies a snapshot to paint and moves the
 * shown percent. State is written before the message is posted, so the renderer reads the new
 * values when it wakes.
 */
#include "splash_native/splash_window.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <system_error>
#include <thread>

#include "splash_native/layout.hpp"
#include "splash_native/paint.hpp"
#include "splash_native/text_renderer.hpp"

namespace qz::splash_native {

namespace detail {

enum SplashMessage : int { kRepaint = 1, kClose = 2 };

// The message queue of the renderer's loop: what a window handle is to the
// native splash.
struct SplashWindowQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<int> messages;
};

}  // namespace detail

namespace splash_window_detail {

void stderr_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// The process-wide splash cell; never cleared.
struct SplashCell {
  std::mutex mutex;
  std::shared_ptr<SplashShared> splash;
};
SplashCell& splash_cell() {
  static SplashCell cell;
  return cell;
}

}  // namespace splash_window_detail

SplashShared::SplashShared(std::string version, std::string label, std::string tagline)
    : tagline_(std::move(tagline)), label_(std::move(label)), version_text_("v" + version) {}

SplashShared::Snapshot SplashShared::snapshot() const {
  std::lock_guard lock(mutex_);
  return {label_, version_text_, target_percent_, shown_percent_, closed_};
}

bool SplashShared::has_window() const {
  std::lock_guard lock(window_mutex_);
  return window_ != nullptr;
}

void SplashShared::set_progress(float percent, std::string_view label) { set_splash_progress(*this, percent, label); }
void SplashShared::close() { close_splash(*this); }

// Copies the queue pointer under window_mutex_ and releases that lock before taking the queue's
// own, so the two are not nested; the copy keeps the queue alive if the renderer unpublishes it
// meanwhile. Without a window the message is dropped, and the renderer finds the change in the
// record itself.
void SplashShared::post(int message) {
  std::shared_ptr<detail::SplashWindowQueue> window;
  {
    std::lock_guard lock(window_mutex_);
    window = window_;
  }
  if (!window) return;
  {
    std::lock_guard lock(window->mutex);
    window->messages.push_back(message);
  }
  window->wake.notify_one();
}

// wait_until takes mutex_ and then window_mutex_ through has_window, so window_mutex_ must be
// released before mutex_ is taken here; nesting them this way round could deadlock.
void SplashShared::publish_window(std::shared_ptr<detail::SplashWindowQueue> window) {
  {
    std::lock_guard lock(window_mutex_);
    window_ = std::move(window);
  }
  // Taking mutex_ orders this after a waiter's check, so the wake is not lost.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

// `done` runs with mutex_ held, so it must use the snapshot it is given: calling snapshot() or
// set_progress() from it would lock mutex_ a second time.
bool SplashShared::wait_until(const std::function<bool(const Snapshot&, bool has_window)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return done(Snapshot{label_, version_text_, target_percent_, shown_percent_, closed_}, has_window());
  });
}

// From 0 to a target of 50 the ticks give 11, then 11 + 39 x 0.22 = 19.58, in ever smaller steps;
// 49.7 is 0.3 short and becomes exactly 50, so the easing ends.
float ease_shown_percent(float shown, float target) {
  const float d = target - shown;
  if (d <= 0.0F || d < 0.4F) return target;
  return shown + d * 0.22F;
}

void set_splash_progress(SplashShared& splash, float percent, std::string_view label) {
  {
    std::lock_guard lock(splash.mutex_);
    // A report of 130 counts as 100, and 60 after 80 leaves 80, so late or out-of-order reports
    // cannot pull the target back.
    if (std::isfinite(percent)) splash.target_percent_ = std::max(splash.target_percent_, std::clamp(percent, 0.0F, 100.0F));
    if (!label.empty()) splash.label_ = std::string(label);
  }
  splash.post(detail::kRepaint);
}

void close_splash(SplashShared& splash) {
  {
    std::lock_guard lock(splash.mutex_);
    // Set before the post: a close with no queue to post to is still seen by the renderer, which
    // checks this flag right after publishing its queue.
    splash.closed_ = true;
  }
  splash.post(detail::kClose);
}

void run_splash_renderer(std::shared_ptr<SplashShared> splash, SplashOptions options) {
  using splash_window_detail::stderr_line;
  using Clock = std::chrono::steady_clock;
  stderr_line("[splash] renderer thread started");

  SplashSurface* surface = options.surface.get();
  std::optional<RgbaImage> static_logo;
  std::optional<TextRenderer> text;
  if (surface != nullptr) {
    static_logo = prepare_static_logo();
    text = TextRenderer::open();
  }

  const int width = scale_px(kSplashLogicalWidth, options.scale);
  const int height = scale_px(kSplashLogicalHeight, options.scale);
  const WorkArea& area = options.work_area;
  const int x = area.left + (area.right - area.left - width) / 2;
  const int y = area.top + (area.bottom - area.top - height) / 2;

  auto window = std::make_shared<detail::SplashWindowQueue>();
  splash->publish_window(window);
  if (surface != nullptr) {
    stderr_line(fmt::format("[splash] window created ({}x{} at {},{}, dpi scale {})", width, height, x, y,
                            options.scale));
  }
  // A close that came before the window existed: it is never shown.
  if (splash->snapshot().closed) {
    splash->publish_window(nullptr);
    return;
  }

  std::optional<IntroAssets> intro;
  if (surface != nullptr && options.client_area_animations) {
    if (text) intro = build_intro_assets(*text, splash->tagline(), options.scale);
    if (!intro) stderr_line("[splash] intro assets unavailable — skipping reveal");
  }
  // Taken after the assets are built, so their loading time does not use up part of the intro.
  const Clock::time_point intro_start = Clock::now();
  const auto elapsed_ms = [&] {
    return std::chrono::duration<float, std::milli>(Clock::now() - intro_start).count();
  };
  const auto paint = [&] {
    if (surface == nullptr) return;
    const auto snap = splash->snapshot();
    SplashPaintInputs inputs;
    inputs.text = text ? &*text : nullptr;
    inputs.static_logo = static_logo ? &*static_logo : nullptr;
    inputs.intro = intro ? &*intro : nullptr;
    inputs.elapsed_ms = elapsed_ms();
    inputs.width = width;
    inputs.height = height;
    inputs.scale = options.scale;
    inputs.content = {snap.label, snap.version_text, snap.shown_percent};
    surface->present(paint_splash(inputs));
  };

  if (surface != nullptr) surface->show(x, y, width, height);
  paint();

  // Without a surface there is nothing to ease or animate: the loop sleeps
  // until a message comes, and the bar stands at its target at once.
  const bool ticking = surface != nullptr;
  const auto show_target_at_once = [&] {
    bool moved = false;
    {
      std::lock_guard lock(splash->mutex_);
      moved = splash->shown_percent_ != splash->target_percent_;
      splash->shown_percent_ = splash->target_percent_;
    }
    if (moved) splash->changed_.notify_all();
  };
  // Progress reported before the window was published sent no message.
  if (!ticking) show_target_at_once();
  Clock::time_point next_tick = Clock::now() + options.tick;
  bool open = true;
  while (open) {
    std::deque<int> messages;
    {
      std::unique_lock lock(window->mutex);
      const auto has_message = [&] { return !window->messages.empty(); };
      if (ticking) {
        // Returns at the tick's deadline or as soon as a message is queued; one queued before the
        // wait began is found at once.
        window->wake.wait_until(lock, next_tick, has_message);
      } else {
        window->wake.wait(lock, has_message);
      }
      // Takes the whole batch, so messages are handled without the lock and several repaint
      // requests cost one paint.
      messages.swap(window->messages);
    }
    bool repaint = false;
    for (int message : messages) {
      if (message == detail::kClose) open = false;
      if (message == detail::kRepaint) repaint = true;
    }
    if (!open) break;
    if (!ticking) {
      show_target_at_once();
      continue;
    }
    // A message can end the wait early; the easing step still waits for its deadline, so frequent
    // reports do not speed up the bar.
    if (Clock::now() >= next_tick) {
      // With a 30 ms tick due at 100 and the time now 175, 130 is already past, so the next tick
      // is set to 205.
      next_tick += options.tick;
      if (next_tick < Clock::now()) next_tick = Clock::now() + options.tick;  // missed ticks are skipped
      const bool animating = intro.has_value() && intro_running(elapsed_ms());
      bool moved = false;
      {
        std::lock_guard lock(splash->mutex_);
        const float before = splash->shown_percent_;
        splash->shown_percent_ = ease_shown_percent(before, splash->target_percent_);
        moved = std::fabs(splash->shown_percent_ - before) > std::numeric_limits<float>::epsilon();
      }
      if (moved) splash->changed_.notify_all();
      repaint = repaint || animating || moved;
    }
    if (repaint) paint();
  }
  // The surface closes first, so a waiter told that the window has gone knows this call has
  // returned.
  if (surface != nullptr) surface->close();
  splash->publish_window(nullptr);
}

std::shared_ptr<SplashShared> start_splash(std::string_view version, std::string_view label,
                                           std::string_view tagline, SplashOptions options) {
  using splash_window_detail::stderr_line;
  auto splash = std::make_shared<SplashShared>(std::string(version), std::string(label), std::string(tagline));
  auto& cell = splash_window_detail::splash_cell();
  {
    std::lock_guard lock(cell.mutex);
    if (cell.splash) {
      stderr_line("[splash] refusing second splash in this process");
      return nullptr;
    }
    cell.splash = splash;
  }
  try {
    // The lambda is mutable so that its captures can be moved out. The thread holds its own
    // reference to the record, so it can be detached whether or not the caller keeps one.
    std::thread thread([splash, options = std::move(options)]() mutable {
      pthread_setname_np(pthread_self(), "qz-splash");
      run_splash_renderer(std::move(splash), std::move(options));
    });
    thread.detach();
  } catch (const std::system_error& error) {
    stderr_line(std::string("[splash] failed to spawn splash thread: ") + error.what());
    return nullptr;
  }
  return splash;
}

}  // namespace qz::splash_native
