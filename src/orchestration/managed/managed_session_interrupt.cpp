/*
 * Stops the turn a session is working on, without closing the session. After the ownership checks
 * it waits for the turn lock, cancels the pending approvals and then passes the interrupt to the
 * live agent.
 */
#include "orchestration/managed/managed_session_interrupt.hpp"

#include "agents/approval/approval_broker.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "orchestration/managed/installed_registry.hpp"

namespace qz::orchestration::managed {

boost::asio::awaitable<Result<void, std::string>> interrupt_managed_session(
    const agents::OrchestrationSessionSlot& sessions, agents::ApprovalBroker& approval_broker,
    agents::LiveAgents& live_agents, std::string session_id, agents::OrchestrationAgentSessionOwner owner) {
  QZ_CO_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_CO_TRY(const agents::OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  QZ_CO_TRY(const auto registry, installed_managed_registry(sessions));
  QZ_CO_TRY(const auto turn_lock, registry->acquire_session_turn_lock_for_stop(id, checked));
  // Taken before the agents table, the same order as when a prompt is sent; the reverse order
  // could deadlock the two. Being declared first, it is also released after the table.
  const auto turn = co_await turn_lock->lock();
  // Runs before the agent is looked up, so the pending questions are cancelled even when the
  // session turns out to have no live agent.
  approval_broker.cancel_pending_of_session(id);
  auto agents_table = co_await live_agents.lock();
  auto found = agents_table->find(id);
  if (found == agents_table->end()) co_return fail("Session not found: " + id);
  auto interrupted = co_await found->second->interrupt();
  if (!interrupted.has_value()) co_return fail(interrupted.error().display());
  co_return Result<void, std::string>{};
}

}  // namespace qz::orchestration::managed
