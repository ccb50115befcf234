/*
 * Sends a prompt to a session's agent once the registry and the database both allow it. The turn
 * lock and the lifecycle claim are taken in that order and held to the end, so the checks, the
 * arming and the handover form one step towards other holders. The database check also yields the
 * optional deadline that chooses how the prompt is sent. A failed handover is reported back to the
 * registry, because the turn was armed before it.
 */
#include "orchestration/managed/managed_session_messages.hpp"

#include <fmt/format.h>

#include "agents/session_tables/live_agents.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/installed_registry.hpp"
#include "orchestration/managed/session_lifecycle_claim.hpp"

namespace qz::orchestration::managed {
namespace {

// Finds the live agent and sends under the table's lock, which is held across the await so the
// entry cannot be removed meanwhile. A missing session and a stopped process give separate errors,
// and in both cases nothing has been sent.
boost::asio::awaitable<Result<void, std::string>> hand_prompt_to_agent(agents::LiveAgents& live_agents,
                                                                       const std::string& session_id,
                                                                       std::string prompt, PromptBudgetFence deadline) {
  auto agents_table = co_await live_agents.lock();
  auto found = agents_table->find(session_id);
  if (found == agents_table->end()) co_return fail("Session not found: " + session_id);
  agents::AgentSession& agent = *found->second;
  if (!agent.is_running()) co_return fail("Process not running for session: " + session_id);
  Result<void, agents::AgentError> sent;
  // The fence is a point in time in Unix milliseconds, not a duration. It is passed on so that the
  // limit still applies at the send itself, after the waits that follow the database check.
  if (deadline) {
    sent = co_await agent.send_prompt_before_deadline(std::move(prompt), *deadline);
  } else {
    sent = co_await agent.send_prompt(std::move(prompt));
  }
  if (!sent.has_value()) co_return fail(sent.error().display());
  co_return Result<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> send_managed_session_message(
    const agents::OrchestrationSessionSlot& sessions, agents::LifecycleTransitions& transitions,
    agents::LiveAgents& live_agents, storage::Database& database, std::string session_id,
    agents::OrchestrationAgentSessionOwner owner, std::string prompt) {
  QZ_CO_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_CO_TRY(const agents::OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  QZ_CO_TRY(const auto registry, installed_managed_registry(sessions));

  QZ_CO_TRY(const auto turn_lock, registry->acquire_live_session_turn_lock(id, checked));
  const auto turn = co_await turn_lock->lock();
  // Requested only after the turn is held; a close that already has the claim makes this send fail
  // instead of waiting.
  QZ_CO_TRY(const auto claim, require_session_lifecycle(transitions, id));
  // The wait for the turn may have outlived the session's liveness.
  QZ_CO_TRY_VOID(registry->require_live_agent_turn_session(id, checked));

  // The main database outlives every job.
  auto guard = [&database, id, checked] { return check_prompt_dispatch(database, id, checked); };
  auto guarded = co_await rt::run_blocking(std::move(guard));
  // Two results are nested here: the outer one says whether the job ran at all, the inner one
  // whether the guard admits the prompt. Only the outer failure gets the prefix; a refusal keeps
  // the guard's own text.
  if (!guarded.has_value()) co_return fail("Orchestration prompt dispatch task failed: " + guarded.error().display());
  QZ_CO_TRY(const PromptBudgetFence deadline, std::move(*guarded));

  // Arming comes after the last check and before the handover, so a refused prompt leaves nothing
  // armed and the agent never receives a prompt for an unarmed turn.
  QZ_CO_TRY_VOID(registry->arm_writer_turn_attestation(id, checked));
  auto handed = co_await hand_prompt_to_agent(live_agents, id, std::move(prompt), deadline);
  if (!handed.has_value()) {
    // The registry learns why the armed turn did not start. If this call itself fails, its error
    // is returned in place of the handover's.
    QZ_CO_TRY_VOID(registry->fail_writer_dispatch(id, checked, handed.error()));
    co_return handed;
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::orchestration::managed
