/*
 * Brings the application up by gathering lib's own setup steps, having setup_order place them
 * among those of the subsystems, and running the resulting list one by one on the calling thread.
 * lib's steps find what they need in the application's state registry, where AppState must already
 * be registered. Long-lived work is detached on the runtime, so its step returns once the task is
 * started. The two window tasks wait out their delay first and look at the window only then.
 */
#include "lib/setup/setup_app.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/app_state.hpp"
#include "agents/process/process_ownership.hpp"
#include "commands/shell/native_menu.hpp"
#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "core/runtime/runtime.hpp"
#include "ipc/subsystem.hpp"
#include "lib/product_subsystems.hpp"
#include "lib/setup/setup_steps.hpp"
#include "lib/setup/startup_sweep_services.hpp"
#include "lib/startup/startup_settings.hpp"
#include "lib/startup/startup_texts.hpp"
#include "lib/subsystem_walk.hpp"
#include "lifecycle/window_state.hpp"
#include "orchestration/interrupted_executions_startup.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/process/child_reaper.hpp"
#include "platform/shell/app_menu.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "splash_native/splash_state.hpp"

namespace qz::lib {
namespace {

constexpr const char* kSetupLogTarget = "quillarbor_lib";

boost::asio::awaitable<void> sleep_for_setup(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

namespace {

// lib's own steps of the setup hook; setup_steps.hpp places them among the
// subsystems'.
std::vector<ipc::SetupStep> startup_setup_steps(const std::shared_ptr<splash_native::SplashState>& splash,
                                                std::string setup_label, SetupTimings timings) {
  // The order of the pushes does not decide the order of running: kSetupSteps does, matching by
  // name. A step added or renamed here needs the same name there, or the start stops.
  std::vector<ipc::SetupStep> steps;
  // The native menu exists before the main window is shown.
  steps.push_back({"install_native_menu", [](const ipc::SetupContext& context) {
                     // A menu that is already registered is kept, so the step builds one only when
                     // the slot is empty.
                     if (context.app.state().try_get<shell::ApplicationMenu>() == nullptr) {
                       context.app.state().manage(
                           std::make_shared<shell::ApplicationMenu>(commands::build_native_menu(kAppVersionText)));
                     }
                   }});
  steps.push_back({"recover_process_ownership", [](const ipc::SetupContext& context) {
                     const auto* paths = context.app.state().try_get<platform::AppPaths>();
                     // Orphans of our children are adopted and reaped by us from now on.
                     process::start_child_reaper();
                     // Runs to its end within the step, before any later step can start a child.
                     // Without a data folder it is still called, with nullopt.
                     auto recovery = agents::recover_owned_processes(paths != nullptr ? paths->data : std::nullopt);
                     if (recovery.has_value()) {
                       QZ_LOG_INFO(kSetupLogTarget, "[startup] Process ownership recovery: {}",
                                   agents::debug_form(*recovery));
                       // Interrupted executions are closed only after a successful recovery; when
                       // recovery fails, the error is logged and the setup goes on without this
                       // task.
                       rt::spawn_detached(context.runtime,
                                         orchestration::close_interrupted_orchestration_executions(context.app));
                     } else {
                       QZ_LOG_ERROR(kSetupLogTarget, "[startup] Process ownership recovery failed: {}",
                                    recovery.error().display());
                     }
                   }});
  steps.push_back({"apply_remote_switch", [](const ipc::SetupContext& context) {
                     auto* state = context.app.state().try_get<agents::AppState>();
                     // A missing AppState is a broken start order and panics, whereas a missing
                     // data folder or settings that cannot be loaded merely leave the remote
                     // switch as it was.
                     if (state == nullptr) QZ_PANIC("AppState is registered before the setup hook runs");
                     const auto* paths = context.app.state().try_get<platform::AppPaths>();
                     if (paths == nullptr || !paths->data) return;
                     const std::filesystem::path data_dir = *paths->data;
                     auto settings = load_startup_settings(data_dir);
                     if (!settings.has_value()) return;
                     // Set for both values, so a stored false also turns the bus off; only the
                     // enabled case is logged.
                     state->remote_bus->swap_enabled(settings->remote_enabled);
                     if (settings->remote_enabled) {
                       QZ_LOG_INFO(kSetupLogTarget, "[setup] Quillarbor Remote is enabled for this installation");
                     }
                   }});
  steps.push_back({"startup_merge_integration_sweep", [](const ipc::SetupContext& context) {
                     rt::spawn_detached(context.runtime, merge_integration::startup_merge_integration_sweep(
                                                             context.app, startup_sweep_services(context.app)));
                   }});
  // The delay is copied into the closure, because the task may run after the timings argument is
  // gone.
  steps.push_back(ipc::start_task("nudge_main_window_focus", [delay = timings.focus_nudge_delay](
                                                                     shell::ApplicationHandle app) {
    return nudge_main_window_focus(std::move(app), delay);
  }));
  steps.push_back(ipc::start_task("splash_safety_net", [delay = timings.splash_safety_net_delay](
                                                               shell::ApplicationHandle app) {
    return splash_safety_net(std::move(app), delay);
  }));
  steps.push_back({"report_setup_progress",
                   [splash, setup_label = std::move(setup_label)](const ipc::SetupContext&) {
                     // The splash may be null, in which case there is no progress to report and
                     // the step does nothing.
                     if (splash) splash_native::set_splash_progress(*splash, 28.0F, setup_label);
                   }});
  return steps;
}

}  // namespace

Result<void> setup_app(const shell::ApplicationHandle& app, const boost::asio::any_io_executor& runtime,
                       const std::shared_ptr<splash_native::SplashState>& splash, std::string setup_label,
                       SetupTimings timings) {
  QZ_LOG_INFO(kSetupLogTarget, "Quillarbor {} starting", kAppVersionText);
  const auto subsystems = product_subsystems();
  const ipc::SetupContext context{app, runtime};
  // A step that starts a task returns without awaiting it, so this order fixes when tasks are
  // started, not when they finish.
  for (const auto& step :
       setup_order(subsystems, startup_setup_steps(splash, std::move(setup_label), timings), kSetupSteps)) {
    step.run(context);
  }
  return {};
}

std::vector<std::string_view> setup_step_names() {
  const auto subsystems = product_subsystems();
  // Builds the same list as setup_app but runs none of it, so the null splash, empty label and
  // default timings are never used.
  return step_names(setup_order(subsystems, startup_setup_steps(nullptr, {}, {}), kSetupSteps));
}

// The handle is taken by value, so the suspended coroutine owns it for the whole delay, long after
// setup_app may have returned.
boost::asio::awaitable<void> nudge_main_window_focus(shell::ApplicationHandle app, std::chrono::milliseconds delay) {
  co_await sleep_for_setup(delay);
  auto window = app.get_window("main");
  // The shell brings a window forward only when it is shown.
  if (window && window->is_visible()) window->set_focused(true);
}

boost::asio::awaitable<void> splash_safety_net(shell::ApplicationHandle app, std::chrono::milliseconds delay) {
  co_await sleep_for_setup(delay);
  auto window = app.get_window("main");
  // With the default 12 s delay, a window shown at 3 s is found visible here and the task ends
  // silently; a window that no longer exists ends it too.
  if (!window || window->is_visible()) co_return;
  QZ_LOG_WARN(kSetupLogTarget,
              "[splash] Safety net firing \xE2\x80\x94 frontend never signaled ready; forcing main window visible");
  lifecycle::restore_window_bounds(app);
}

}  // namespace qz::lib
