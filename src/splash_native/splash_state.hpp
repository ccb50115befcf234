#pragma once
// SplashState: the native splash window shown while the application starts,
// with its closed flag. Shared between the start-up, the setup hook and the
// managed state (the first reveal of the main window closes it).
//
// `handle` is empty when no splash is shown (headless, or the splash could
// not be started); every progress report is then skipped.

#include <atomic>
#include <memory>
#include <string_view>

namespace qz::splash_native {

// The running splash; its methods may be called from any thread.
class SplashHandle {
 public:
  virtual ~SplashHandle() = default;
  // Moves the progress bar to `percent` (only ever forward) with `label`.
  virtual void set_progress(float percent, std::string_view label) = 0;
  virtual void close() = 0;
};

struct SplashState {
  explicit SplashState(std::shared_ptr<SplashHandle> splash) : handle(std::move(splash)) {}

  const std::shared_ptr<SplashHandle> handle;
  std::atomic<bool> closed{false};
};

// Reports progress while a splash is shown and not closed; otherwise does nothing.
void set_splash_progress(SplashState& splash, float percent, std::string_view label);

// Closes the splash once (later calls do nothing).
void close_splash(SplashState& splash);

}  // namespace qz::splash_native
