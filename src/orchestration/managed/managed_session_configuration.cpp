/*
 * Applies a session's settings to its running agent, records the mode and then publishes the
 * writer policy. Each step runs only if the one before succeeded, so a refusal by the agent leaves
 * the mode unrecorded and the policy unpublished.
 */
#include "orchestration/managed/managed_session_configuration.hpp"

#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/session_modes.hpp"
#include "orchestration/managed/installed_registry.hpp"

namespace qz::orchestration::managed {

boost::asio::awaitable<Result<void, std::string>> configure_managed_session(
    const agents::OrchestrationSessionSlot& sessions, agents::LiveAgents& live_agents,
    agents::SessionModes& session_modes, std::string session_id, agents::OrchestrationAgentSessionOwner owner,
    agents::SessionMode mode, std::optional<settings::CodexSessionPolicy> codex_policy) {
  QZ_CO_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_CO_TRY(const agents::OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  QZ_CO_TRY(const auto registry, installed_managed_registry(sessions));
  QZ_CO_TRY_VOID(registry->require_live_agent_turn_session(id, checked));
  {
    // The table stays locked while the agent answers, which keeps the reference below valid. The
    // block ends before the mode table and the registry are touched, so this lock is not held over
    // them.
    auto agents_table = co_await live_agents.lock();
    auto found = agents_table->find(id);
    if (found == agents_table->end()) co_return fail("Session not found: " + id);
    agents::AgentSession& agent = *found->second;
    auto applied = co_await agent.apply_mode(mode);
    if (!applied.has_value()) co_return fail(applied.error().display());
    // Without a policy the agent's own stays as it is. If the policy is refused, the mode applied
    // above is not rolled back.
    if (codex_policy) {
      auto confined = co_await agent.set_codex_policy(*codex_policy);
      if (!confined.has_value()) co_return fail(confined.error().display());
    }
  }
  session_modes.lock()->insert_or_assign(id, mode);
  // Publishing comes last because it opens the way to arming a turn, which must not happen on
  // settings the agent has not accepted.
  co_return registry->publish_writer_policy(id, checked);
}

}  // namespace qz::orchestration::managed
