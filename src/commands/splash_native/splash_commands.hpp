#pragma once
// `splash_progress` and `frontend_ready`: the interface continues the native
// splash's progress while it loads, then reports that it is ready, which
// reveals the main window with its saved bounds and closes the splash.
// Synchronous: they run on the main loop and resolve with null.

#include <optional>
#include <string>

namespace qz::shell {
class ApplicationHandle;
}

namespace qz::commands {

// Forwards the progress to the splash while it is shown and not closed.
void report_splash_progress(const shell::ApplicationHandle& app, float percent, const std::string& label);

// With `startup_session_recovery_complete` true, marks the start-up session
// recovery done and wakes its waiters (once per process); then restores the
// main window (bounds, splash closed, shown and focused) and logs the reveal.
void reveal_main_window(const shell::ApplicationHandle& app, std::optional<bool> startup_session_recovery_complete);

}  // namespace qz::commands
