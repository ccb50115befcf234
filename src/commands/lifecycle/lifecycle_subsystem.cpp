#include "commands/lifecycle/lifecycle_subsystem.hpp"

#include "agents/claude_code/session/app_state.hpp"
#include "commands/lifecycle/lifecycle_commands.hpp"
#include "commands/lifecycle/wake_commands.hpp"
#include "commands/menu/native_menu.hpp"
#include "commands/splash/splash_commands.hpp"
#include "commands/startup/cli_status_commands.hpp"
#include "ipc/command.hpp"

namespace qz::subsystems {

ipc::Subsystem lifecycle_subsystem() {
  using agents::AppState;
  using ipc::app_handle;
  using ipc::arg;
  using ipc::calling_window;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace commands;

  ipc::Subsystem subsystem{.name = "lifecycle"};
  subsystem.commands = {
      command("was_clean_shutdown", &was_clean_shutdown, state<lifecycle::StartupFlags>("flags")),
      command("append_diagnostic_log", &append_diagnostic_log, arg<std::string>("category"),
              arg<std::string>("line")),
      command("wake_pong", &wake_pong, state<AppState>("state")),
      command("consume_wake_recovery_flag", &consume_wake_recovery_flag, state<AppState>("state")),
      command("splash_progress", &report_splash_progress, app_handle(), arg<float>("pct"), arg<std::string>("label")),
      command("frontend_ready", &reveal_main_window, app_handle(),
              optional_arg<bool>("startupSessionRecoveryComplete")),
      command("check_claude_status", &check_claude_status, state<AppState>("state")),
      command("check_claude_auth_status", &check_claude_auth_status, state<AppState>("state")),
      command("check_codex_status", &check_codex_status),
      command("set_claude_binary_override", &set_claude_binary_override, state<AppState>("state"),
              arg<std::string>("path")),
      command("enable_update_menu_item", &enable_update_menu_item, app_handle(), arg<std::string>("version")),
      command("disable_update_menu_item", &disable_update_menu_item, app_handle()),
      command("set_native_chrome", &set_native_chrome, calling_window(), app_handle(), arg<bool>("hidden")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
