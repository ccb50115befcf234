/*
 * Hands the interface's loading progress to the splash and, on the ready report, marks session
 * recovery, restores the main window and logs it. Both functions look their state up in the
 * registry and skip that step when it is not registered.
 */
#include "commands/splash_native/splash_commands.hpp"

#include "agents/claude_code/session/recovery_signal.hpp"
#include "agents/startup_recovery.hpp"
#include "core/log/log.hpp"
#include "lifecycle/window_state.hpp"
#include "platform/shell/application_handle.hpp"
#include "splash_native/splash_state.hpp"

namespace qz::commands {

void report_splash_progress(const shell::ApplicationHandle& app, float percent, const std::string& label) {
  if (auto* splash = app.state().try_get<splash_native::SplashState>()) {
    splash_native::set_splash_progress(*splash, percent, label);
  }
}

void reveal_main_window(const shell::ApplicationHandle& app, std::optional<bool> startup_session_recovery_complete) {
  // An absent flag counts as false: the window is still revealed, but recovery is not marked
  // complete.
  if (startup_session_recovery_complete.value_or(false)) {
    if (auto* recovery = app.state().try_get<agents::StartupRecovery>()) {
      agents::mark_startup_session_recovery_complete(*recovery);
    }
  }
  lifecycle::restore_window_bounds(app);
  QZ_LOG_INFO("quillarbor_lib::commands::splash",
              "[splash] frontend_ready: revealed main window, closed splash (idempotent)");
}

}  // namespace qz::commands
