/*
 * Fetches the orchestration service and the lifecycle registry from the application state and
 * passes them to the overload that closes the interrupted executions.
 */
#include "orchestration/interrupted_executions_startup.hpp"

#include "core/log/log.hpp"
#include "orchestration/gates/interrupted_executions.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_service.hpp"

namespace qz::orchestration {

boost::asio::awaitable<void> close_interrupted_orchestration_executions(shell::ApplicationHandle app) {
  auto* service = app.state().try_get<OrchestrationService>();
  auto* lifecycle = app.state().try_get<RunLifecycleRegistry>();
  // Both are needed, so if either is absent nothing is closed and start-up goes on with a warning.
  if (service == nullptr || lifecycle == nullptr) {
    QZ_LOG_WARN(kStartupLogTarget, "[startup] Orchestration recovery: the orchestration state is unavailable");
    co_return;
  }
  // Four arguments select the other overload, so this is not a recursion.
  co_await close_interrupted_orchestration_executions(service->database(), service->lifecycle_gate(), *lifecycle,
                                                      default_interrupted_execution_checks());
}

}  // namespace qz::orchestration
