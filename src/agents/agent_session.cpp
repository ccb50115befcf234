/*
 * Supplies what AgentSession does for operations a family does not override. Refusals are
 * coroutines that end with an Unsupported error built from agent_id() and a fixed text, while
 * detached forms answer with an empty optional, so a caller can tell "not offered" from a task
 * that ran and failed.
 */
#include "agents/agent_session.hpp"

namespace qz::agents {

// The id passed in is dropped, so a caller must go by the returned id, which comes from
// send_control_request.
AgentTask<std::string> AgentSession::send_control_request_with_id(ControlRequest request, std::string) {
  co_return co_await send_control_request(std::move(request));
}

// The body starts only when the task is awaited and calls agent_id() then, so the agent must still
// be alive; this holds for each refusing default below.
AgentTask<> AgentSession::initialize_capabilities() {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kInitializeCapabilities));
}

// Plain functions, not coroutines: the empty optional is there without awaiting anything.
std::optional<DetachedAgentTask<>> AgentSession::apply_mode_detached(SessionMode) { return std::nullopt; }
std::optional<DetachedAgentTask<>> AgentSession::interrupt_detached() { return std::nullopt; }
std::optional<DetachedAgentTask<bool>> AgentSession::probe_recovery_occupancy() { return std::nullopt; }

AgentTask<> AgentSession::set_effort(std::string) {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kSetEffort));
}

AgentTask<> AgentSession::set_model(std::string) {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kSetModel));
}

// Refuses with an error rather than false, since false would mean that this session owns no such
// request.
AgentTask<bool> AgentSession::respond_to_approval(std::string, bool, std::optional<json::Value>) {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kRespondToApproval));
}

AgentTask<> AgentSession::set_codex_policy(settings::CodexSessionPolicy) {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kSetCodexPolicy));
}

std::optional<DetachedAgentTask<>> AgentSession::set_codex_policy_detached(settings::CodexSessionPolicy) {
  return std::nullopt;
}

AgentTask<> AgentSession::set_codex_plan_mode(bool) {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kSetCodexPlanMode));
}

AgentTask<> AgentSession::set_codex_multi_agent(bool) {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kSetCodexMultiAgent));
}

// Refused for an absent tier too.
AgentTask<> AgentSession::set_codex_service_tier(std::optional<std::string>) {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kSetCodexServiceTier));
}

std::optional<DetachedAgentTask<>> AgentSession::set_codex_multi_agent_detached(bool) { return std::nullopt; }

AgentTask<std::string> AgentSession::reset_thread() {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kResetThread));
}

std::optional<DetachedAgentTask<json::Value>> AgentSession::codex_rpc_detached(std::string, json::Value) {
  return std::nullopt;
}

AgentTask<json::Value> AgentSession::codex_rpc(std::string, json::Value) {
  co_return fail(AgentError::unsupported(agent_id(), default_refusal::kCodexRpc));
}

// The return type tells three cases apart: nullopt for not offered, an error in the Result, or the
// delivery task. With nullopt the prompt has not been queued.
std::optional<Result<DetachedAgentTask<>, AgentError>> AgentSession::begin_send_prompt(std::string,
                                                                                       std::optional<std::int64_t>) {
  return std::nullopt;
}

}  // namespace qz::agents
