#pragma once
// The native splash: a small panel with the logo, the product name, a status
// line, a progress bar and the version, shown from the first moments of
// start-up until the interface reports that it is ready.
//
// It is owned by a thread of its own, `qz-splash`, which runs a message loop
// with a 30 ms timer: the timer eases the shown progress toward the target
// and drives the four-second intro; progress reports and the close request
// are messages posted to it. Frames are composed in software and handed to a
// SplashSurface (the shell's presenter); without one (headless) nothing is
// painted or shown, but progress and closing behave the same.
//
// Only one splash can exist per process: a process-wide cell keeps its shared
// record for good. Standard-error lines ("[splash] ...") are written before
// the log facility exists and never reach the log file.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "splash_native/rgba_image.hpp"
#include "splash_native/splash_state.hpp"

namespace qz::splash_native {

// Where the splash's frames go. Called on the renderer thread only.
class SplashSurface {
 public:
  virtual ~SplashSurface() = default;
  // The window appears at (x, y) with width x height device pixels.
  virtual void show(int x, int y, int width, int height) = 0;
  // A new frame of the window's size, RGBA.
  virtual void present(const RgbaImage& frame) = 0;
  // The window goes away.
  virtual void close() = 0;
};

struct WorkArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct SplashOptions {
  std::shared_ptr<SplashSurface> surface;  // null: headless
  float scale = 1.0F;                      // display DPI / 96
  WorkArea work_area;                      // the window is centred in it
  bool client_area_animations = true;      // false skips the intro
  std::chrono::milliseconds tick{30};
};

namespace detail {
struct SplashWindowQueue;
}

// The record shared by the caller's SplashState (as its handle), the
// renderer thread and the process-wide cell.
class SplashShared final : public SplashHandle {
 public:
  SplashShared(std::string version, std::string label, std::string tagline);

  // SplashHandle: set_splash_progress and close_splash below.
  void set_progress(float percent, std::string_view label) override;
  void close() override;

  struct Snapshot {
    std::string label;
    std::string version_text;  // "v" + version
    float target_percent = 0;
    float shown_percent = 0;
    bool closed = false;
  };
  [[nodiscard]] Snapshot snapshot() const;
  [[nodiscard]] const std::string& tagline() const { return tagline_; }
  // Whether the renderer's window (its message loop) currently exists.
  [[nodiscard]] bool has_window() const;
  // Waits until `done(snapshot, has_window)` holds or `timeout` passes, and
  // says whether it held. Checked again after every step of the shown
  // progress and whenever the window opens or closes, so a caller that must
  // see the bar reach a value or the window gone waits for that event.
  bool wait_until(const std::function<bool(const Snapshot&, bool has_window)>& done,
                  std::chrono::milliseconds timeout) const;

 private:
  friend void set_splash_progress(SplashShared& splash, float percent, std::string_view label);
  friend void close_splash(SplashShared& splash);
  friend void run_splash_renderer(std::shared_ptr<SplashShared> splash, SplashOptions options);

  void post(int message);
  void publish_window(std::shared_ptr<detail::SplashWindowQueue> window);

  const std::string tagline_;
  mutable std::mutex mutex_;
  std::string label_;
  std::string version_text_;
  float target_percent_ = 0;
  float shown_percent_ = 0;
  bool closed_ = false;
  // Signalled (under mutex_) when shown_percent_ or the window changes.
  mutable std::condition_variable changed_;

  // The window handle: set while the renderer's loop exists.
  mutable std::mutex window_mutex_;
  std::shared_ptr<detail::SplashWindowQueue> window_;
};

// Creates the shared record, claims the process-wide cell and starts the
// renderer thread. Nothing (with a line on standard error) when a splash
// already exists in this process or the thread cannot be started.
std::shared_ptr<SplashShared> start_splash(std::string_view version, std::string_view label,
                                           std::string_view tagline, SplashOptions options = {});

// Raises the target percent (clamped to 0..100; a non-finite percent is
// ignored), replaces the label when `label` is not empty, and asks the window
// to repaint. Any thread, any time.
void set_splash_progress(SplashShared& splash, float percent, std::string_view label);

// Marks the splash closed and asks the window to close. Any thread; repeated
// calls are harmless.
void close_splash(SplashShared& splash);

// The renderer thread's body; returns when the window has closed.
void run_splash_renderer(std::shared_ptr<SplashShared> splash, SplashOptions options);

// One timer tick of the progress bar: moves 22% of the way to the target,
// snapping once less than 0.4 remains; never moves backwards.
[[nodiscard]] float ease_shown_percent(float shown, float target);

}  // namespace qz::splash_native
