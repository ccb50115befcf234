#include "commands/lifecycle/lifecycle_subsystem.hpp"

#include "agents/claude_code/cli_cache.hpp"
#include "commands/lifecycle/lifecycle_commands.hpp"
#include "commands/lifecycle/wake_commands.hpp"
#include "commands/shell/native_menu.hpp"
#include "commands/splash_native/splash_commands.hpp"
#include "commands/cli_checks/cli_status_commands.hpp"
#include "core/log/log.hpp"
#include "core/runtime/periodic_context.hpp"
#include "core/runtime/runtime.hpp"
#include "ipc/command.hpp"
#include "ipc/periodic_task.hpp"
#include "lifecycle/pressure_observers.hpp"
#include "lifecycle/wake_observer.hpp"
#include "lifecycle/wake_signals.hpp"
#include "platform/dirs/app_paths.hpp"
#include "project_context/context_manager.hpp"

namespace qz::subsystems {
namespace {

// The sleep and resource-pressure observers feed the project-context
// governor: one task on one 5 s timer for the two, sharing the manager.
void start_pressure_observers(const ipc::SetupContext& context) {
  auto* signals = context.app.state().try_get<lifecycle::WakeSignals>();
  auto* manager = context.app.state().try_get<project_context::ContextManager>();
  if (signals == nullptr || manager == nullptr) {
    QZ_LOG_WARN("quillarbor_lib", "[setup] AppState missing \xE2\x80\x94 skipping sleep/resource-pressure observers");
    return;
  }
  auto pressure = std::make_shared<lifecycle::PressureCell>();
  lifecycle::sample_power_status(*pressure);
  rt::spawn_detached(rt::periodic_executor(context.runtime),
                     lifecycle::observe_sleep_and_pressure(signals->system_asleep, pressure,
                                                           manager->shared_from_this()));
}

boost::asio::awaitable<void> run_health_checks(shell::ApplicationHandle app) {
  return lifecycle::health_check_loop(std::move(app));
}

}  // namespace

ipc::Subsystem lifecycle_subsystem() {
  using agents::claude_code::ClaudeCliCache;
  using ipc::app_handle;
  using ipc::arg;
  using ipc::calling_window;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using platform::AppPaths;
  using namespace commands;

  ipc::Subsystem subsystem{.name = "lifecycle"};
  subsystem.commands = {
      command("was_clean_shutdown", &was_clean_shutdown, state<lifecycle::StartupFlags>("flags")),
      command("append_diagnostic_log", &append_diagnostic_log, state<AppPaths>("paths"), arg<std::string>("category"),
              arg<std::string>("line")),
      command("wake_pong", &wake_pong, state<lifecycle::WakeSignals>("wakeSignals")),
      command("consume_wake_recovery_flag", &consume_wake_recovery_flag, state<lifecycle::WakeSignals>("wakeSignals")),
      command("splash_progress", &report_splash_progress, app_handle(), arg<float>("pct"), arg<std::string>("label")),
      command("frontend_ready", &reveal_main_window, app_handle(),
              optional_arg<bool>("startupSessionRecoveryComplete")),
      command("check_claude_status", &check_claude_status, state<ClaudeCliCache>("claudeCli"),
              state<AppPaths>("paths")),
      command("check_claude_auth_status", &check_claude_auth_status, state<ClaudeCliCache>("claudeCli"),
              state<AppPaths>("paths")),
      command("check_codex_status", &check_codex_status, state<AppPaths>("paths")),
      command("set_claude_binary_override", &set_claude_binary_override, state<ClaudeCliCache>("claudeCli"),
              state<project_context::ContextManager>("projectContext"), state<AppPaths>("paths"),
              arg<std::string>("path")),
      command("enable_update_menu_item", &enable_update_menu_item, app_handle(), arg<std::string>("version")),
      command("disable_update_menu_item", &disable_update_menu_item, app_handle()),
      command("set_native_chrome", &set_native_chrome, calling_window(), app_handle(), arg<bool>("hidden")),
  };
  subsystem.state = {ipc::managed_state<lifecycle::WakeSignals>("WakeSignals")};
  subsystem.setup = {
      {"observe_sleep_and_pressure", &start_pressure_observers},
      ipc::start_periodic_task("health_check_loop", &run_health_checks),
  };
  return subsystem;
}

}  // namespace qz::subsystems
