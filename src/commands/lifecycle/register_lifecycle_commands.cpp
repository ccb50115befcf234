#include "commands/lifecycle/register_lifecycle_commands.hpp"

#include "agents/claude_code/session/app_state.hpp"
#include "commands/lifecycle/wake_commands.hpp"
#include "commands/menu/native_menu.hpp"
#include "commands/splash/splash_commands.hpp"
#include "commands/startup/cli_status_commands.hpp"
#include "ipc/command.hpp"
#include "ipc/command_table.hpp"

namespace qz::commands {

namespace {
constexpr int kLifecycleSubsystem = 1;
}  // namespace

void register_lifecycle_commands(ipc::CommandTable& table) {
  using ipc::app_handle;
  using ipc::async_command;
  using ipc::calling_window;
  using ipc::arg;
  using ipc::optional_arg;
  using ipc::state;
  using ipc::sync_command;

  table.add(sync_command("append_diagnostic_log", kLifecycleSubsystem, &append_diagnostic_log,
                         arg<std::string>("category"), arg<std::string>("line")));
  table.add(sync_command("wake_pong", kLifecycleSubsystem, &wake_pong, state<agents::AppState>("state")));
  table.add(sync_command("consume_wake_recovery_flag", kLifecycleSubsystem, &consume_wake_recovery_flag,
                         state<agents::AppState>("state")));
  table.add(sync_command("splash_progress", kLifecycleSubsystem, &report_splash_progress, app_handle(),
                         arg<float>("pct"), arg<std::string>("label")));
  table.add(sync_command("frontend_ready", kLifecycleSubsystem, &reveal_main_window, app_handle(),
                         optional_arg<bool>("startupSessionRecoveryComplete")));
  table.add(async_command("check_claude_status", kLifecycleSubsystem, &check_claude_status,
                          state<agents::AppState>("state")));
  table.add(async_command("check_claude_auth_status", kLifecycleSubsystem, &check_claude_auth_status,
                          state<agents::AppState>("state")));
  table.add(async_command("check_codex_status", kLifecycleSubsystem, &check_codex_status));
  table.add(async_command("set_claude_binary_override", kLifecycleSubsystem, &set_claude_binary_override,
                          state<agents::AppState>("state"), arg<std::string>("path")));
  table.add(async_command("enable_update_menu_item", kLifecycleSubsystem, &enable_update_menu_item, app_handle(),
                          arg<std::string>("version")));
  table.add(async_command("disable_update_menu_item", kLifecycleSubsystem, &disable_update_menu_item, app_handle()));
  table.add(async_command("set_native_chrome", kLifecycleSubsystem, &set_native_chrome, calling_window(),
                          app_handle(), arg<bool>("hidden")));
}

}  // namespace qz::commands
