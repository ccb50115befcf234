#include "lib/setup/setup_app.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/claude_code/session/app_state.hpp"
#include "agents/process/process_ownership.hpp"
#include "commands/menu/native_menu.hpp"
#include "lifecycle/window_state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "lib/setup/pending_tasks.hpp"
#include "lib/setup/startup_sweep_services.hpp"
#include "lifecycle/pressure_observers.hpp"
#include "lifecycle/wake_observer.hpp"
#include "lib/startup/startup_settings.hpp"
#include "lib/startup/startup_texts.hpp"
#include "platform/dirs/app_dirs.hpp"
#include "platform/shell/app_menu.hpp"
#include "remote/remote_event_bus.hpp"
#include "splash_native/splash_state.hpp"

namespace qz::lib {
namespace {

constexpr const char* kSetupLogTarget = "quillarbor_lib";

boost::asio::awaitable<void> sleep_for_setup(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

Result<void> setup_app(const shell::ApplicationHandle& app, const boost::asio::any_io_executor& runtime,
                       const std::shared_ptr<splash_native::SplashState>& splash, std::string setup_label,
                       SetupTimings timings) {
  QZ_LOG_INFO(kSetupLogTarget, "Quillarbor {} starting", kAppVersionText);
  // The native menu exists before the main window is shown.
  if (app.state().try_get<shell::ApplicationMenu>() == nullptr) {
    app.state().manage(std::make_shared<shell::ApplicationMenu>(commands::build_native_menu(kAppVersionText)));
  }

  auto recovery = agents::recover_process_ownership();
  if (recovery.has_value()) {
    QZ_LOG_INFO(kSetupLogTarget, "[startup] Process ownership recovery: {}", agents::debug_form(*recovery));
    rt::spawn_detached(runtime, close_interrupted_orchestration_executions(app));
  } else {
    QZ_LOG_ERROR(kSetupLogTarget, "[startup] Process ownership recovery failed: {}", recovery.error().display());
  }

  auto* state = app.state().try_get<agents::AppState>();
  if (state == nullptr) QZ_PANIC("AppState is registered before the setup hook runs");
  if (auto data_dir = platform::resolve_app_data_dir()) {
    if (auto settings = load_startup_settings(*data_dir); settings.has_value()) {
      state->remote_bus->swap_enabled(settings->remote_enabled);
      if (settings->remote_enabled) {
        QZ_LOG_INFO(kSetupLogTarget, "[setup] Quillarbor Remote is enabled for this installation");
      }
    }
  }

  rt::spawn_detached(runtime, start_approval_server(app));
  rt::spawn_detached(runtime, run_orchestration_watchdog(app));
  rt::spawn_detached(runtime, start_context_bridge(app));
  rt::spawn_detached(runtime, merge_integration::startup_merge_integration_sweep(app, startup_sweep_services(app)));
  rt::spawn_detached(runtime, nudge_main_window_focus(app, timings.focus_nudge_delay));
  rt::spawn_detached(runtime, splash_safety_net(app, timings.splash_safety_net_delay));

  if (auto* observed = app.state().try_get<agents::AppState>()) {
    rt::spawn_detached(runtime, lifecycle::observe_system_sleep(observed->system_asleep, observed->project_context));
    auto pressure = std::make_shared<lifecycle::PressureCell>();
    lifecycle::sample_power_status(*pressure);
    rt::spawn_detached(runtime, lifecycle::observe_resource_pressure(pressure, observed->project_context));
  } else {
    QZ_LOG_WARN(kSetupLogTarget, "[setup] AppState missing \xE2\x80\x94 skipping sleep/resource-pressure observers");
  }

  rt::spawn_detached(runtime, lifecycle::health_check_loop(app));
  rt::spawn_detached(runtime, run_scheduler_loop(app));

  app.state().manage(std::make_shared<StudioJobsState>());
  rt::spawn_detached(runtime, run_studio_job_scheduler(app));

  if (splash) splash_native::set_splash_progress(*splash, 28.0F, setup_label);
  return {};
}

boost::asio::awaitable<void> nudge_main_window_focus(shell::ApplicationHandle app, std::chrono::milliseconds delay) {
  co_await sleep_for_setup(delay);
  auto window = app.get_window("main");
  // The shell brings a window forward only when it is shown.
  if (window && window->is_visible()) window->set_focused(true);
}

boost::asio::awaitable<void> splash_safety_net(shell::ApplicationHandle app, std::chrono::milliseconds delay) {
  co_await sleep_for_setup(delay);
  auto window = app.get_window("main");
  if (!window || window->is_visible()) co_return;
  QZ_LOG_WARN(kSetupLogTarget,
              "[splash] Safety net firing \xE2\x80\x94 frontend never signaled ready; forcing main window visible");
  lifecycle::restore_window_bounds(app);
}

}  // namespace qz::lib
