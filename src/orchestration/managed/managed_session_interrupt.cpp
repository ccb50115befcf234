#include "orchestration/managed/managed_session_interrupt.hpp"

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "orchestration/managed/installed_registry.hpp"

namespace qz::orchestration::managed {

boost::asio::awaitable<Result<void, std::string>> interrupt_managed_session(
    agents::AppState& state, std::string session_id, agents::OrchestrationAgentSessionOwner owner) {
  QZ_CO_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_CO_TRY(const agents::OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  QZ_CO_TRY(const auto registry, installed_managed_registry(state));
  QZ_CO_TRY(const auto turn_lock, registry->acquire_session_turn_lock_for_stop(id, checked));
  const auto turn = co_await turn_lock->lock();
  if (state.approval_broker) state.approval_broker->cancel_pending_of_session(id);
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(id);
  if (found == live_agents->end()) co_return fail("Session not found: " + id);
  auto interrupted = co_await found->second->interrupt();
  if (!interrupted.has_value()) co_return fail(interrupted.error().display());
  co_return Result<void, std::string>{};
}

}  // namespace qz::orchestration::managed
