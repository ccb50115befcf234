/*
 * Turns a prompt and the session's settings into "turn/start" parameters, sends them, and can
 * interrupt a running turn. Plan mode is applied first, and the sandbox and approval members are
 * built from its result, not from the raw settings. Sending a turn sets no time limit of its own
 * on the reply, while the interrupt goes through request_within and stops waiting after its limit.
 * Both report client errors as AgentError values.
 */
#include "agents/codex/codex_turn.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "agents/codex/codex_io_tasks.hpp"
#include "core/json/enum_codec.hpp"
#include "core/log/log.hpp"
#include "core/sync/join_handle.hpp"
#include "core/white_space.hpp"

namespace qz::agents::codex {

// One character outside the ASCII letters rejects the whole value: " High " gives "high", but
// "x-high" gives nothing because of the hyphen.
std::optional<std::string> normalize_reasoning_effort(const std::optional<std::string>& effort) {
  if (!effort) return std::nullopt;
  std::string text(trim_white_space(*effort));
  if (text.empty()) return std::nullopt;
  for (char& c : text) {
    // Lowered before the range check below, which would otherwise reject capitals.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c < 'a' || c > 'z') return std::nullopt;
  }
  return text;
}

// The comparison is case-sensitive, unlike that of the effort: " fast " gives "priority", while
// "Fast" is passed on as "Fast".
std::optional<std::string> normalize_service_tier(const std::optional<std::string>& tier) {
  if (!tier) return std::nullopt;
  const auto text = trim_white_space(*tier);
  if (text.empty() || text == "default" || text == "standard") return std::nullopt;
  if (text == "fast") return std::string("priority");
  return std::string(text);
}

// Works on a copy, so the session's own policy is unchanged for later turns. Plan mode overrides
// only the sandbox and network access; the approval policy stays as configured. With native plan
// mode the text is left without the preamble.
PlannedTurn apply_plan_mode(const settings::CodexSessionPolicy& policy, bool plan_mode, bool native_plan_mode,
                            std::string text) {
  if (!plan_mode) return {policy, std::move(text)};
  settings::CodexSessionPolicy planned = policy;
  planned.sandbox = settings::CodexSandboxMode::kReadOnly;
  planned.network_access = false;
  if (!native_plan_mode) text = std::string(kPlanModePreamble) + text;
  return {planned, std::move(text)};
}

json::Value build_sandbox_policy(settings::CodexSandboxMode sandbox, bool network_access) {
  switch (sandbox) {
    case settings::CodexSandboxMode::kReadOnly:
      return json::Object{{"type", "readOnly"}, {"networkAccess", network_access}};
    case settings::CodexSandboxMode::kWorkspaceWrite:
      return json::Object{{"type", "workspaceWrite"}, {"networkAccess", network_access}};
    // Full access has no networkAccess member, so `network_access` has no effect here.
    case settings::CodexSandboxMode::kDangerFullAccess:
      break;
  }
  return json::Object{{"type", "dangerFullAccess"}};
}

json::Value build_turn_start_params(const std::string& thread_id, std::string text, const CodexTurnSettings& settings) {
  auto planned = apply_plan_mode(settings.policy, settings.plan_mode, settings.native_plan_mode, std::move(text));
  json::Object params;
  params.insert_or_assign("threadId", thread_id);
  params.insert_or_assign("input", json::Array{json::Object{{"type", "text"}, {"text", std::move(planned.text)}}});
  // Example: a workspace-write session with network access, in plan mode, sends type "readOnly"
  // and networkAccess false.
  params.insert_or_assign("sandboxPolicy", build_sandbox_policy(planned.policy.sandbox, planned.policy.network_access));
  params.insert_or_assign("approvalPolicy",
                          std::string(json::EnumCodec<settings::CodexApprovalPolicy>::name_of(planned.policy.approval)));
  if (settings.model && !is_blank(*settings.model)) params.insert_or_assign("model", *settings.model);
  if (settings.service_tier.is_set) {
    params.insert_or_assign("serviceTier",
                            settings.service_tier.tier ? json::Value(*settings.service_tier.tier) : json::Value());
  }
  // Multi-agent outranks the configured effort: with "low" set, "ultra" is still sent. Otherwise
  // an effort that does not normalize leaves the member out.
  if (settings.multi_agent) {
    params.insert_or_assign("effort", "ultra");
  } else if (auto effort = normalize_reasoning_effort(settings.reasoning_effort)) {
    params.insert_or_assign("effort", *effort);
  }
  return params;
}

// Absent options are left out rather than sent as null. The effort is taken as given, without
// normalizing, and is named "reasoning_effort" here but "effort" in the turn parameters.
json::Value build_collaboration_mode(std::string_view mode, const std::string& model,
                                     const std::optional<std::string>& effort,
                                     const std::optional<std::string>& developer_instructions) {
  json::Object settings;
  settings.insert_or_assign("model", model);
  if (effort) settings.insert_or_assign("reasoning_effort", *effort);
  if (developer_instructions) settings.insert_or_assign("developer_instructions", *developer_instructions);
  return json::Object{{"mode", std::string(mode)}, {"settings", std::move(settings)}};
}

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle while it is suspended.
boost::asio::awaitable<Result<std::optional<std::string>, AgentError>> send_codex_turn(
    std::shared_ptr<rpc::RpcClient> client, json::Value params, std::optional<std::int64_t> deadline_ms) {
  auto pending = client->start_request("turn/start", std::move(params), deadline_ms);
  if (!pending) {
    // Kept apart from other queuing failures, so that the caller can tell an expired deadline from
    // a failed send.
    if (std::holds_alternative<rpc_request_error::OrchestrationEffectDeadlineExceeded>(pending.error())) {
      co_return fail(AgentError::deadline_exceeded());
    }
    co_return fail(AgentError::send_failed(rpc::display_text(pending.error())));
  }
  auto reply_slot = std::move(*pending);
  auto reply = co_await reply_slot.wait();
  if (!reply) co_return fail(AgentError::send_failed(rpc::display_text(reply.error())));
  const json::Value* turn = reply->find("turnId");
  // A reply with a missing or non-string "turnId" is still a success, only without an id.
  if (turn != nullptr && turn->is_string()) co_return std::optional<std::string>(*turn->as_string());
  co_return std::optional<std::string>();
}

// The outer optional is empty only on a time-out; a request that could not be queued or that
// failed comes back as an error inside it.
boost::asio::awaitable<std::optional<Result<json::Value, RpcRequestError>>> request_within(
    std::shared_ptr<rpc::RpcClient> client, std::string method, json::Value params, std::chrono::milliseconds limit) {
  auto pending = client->start_request(method, std::move(params));
  if (!pending) co_return Result<json::Value, RpcRequestError>(fail(std::move(pending).error()));
  auto executor = co_await boost::asio::this_coro::executor;
  // The reply is passed as a parameter, not captured: the task's frame then owns it and does not
  // depend on this lambda object.
  auto waiter = [](rpc::PendingReply reply) -> boost::asio::awaitable<Result<json::Value, RpcRequestError>> {
    co_return co_await reply.wait();
  };
  auto handle = rt::spawn(executor, waiter(std::move(*pending)));
  auto joined = co_await handle.join_with_deadline(limit, sync::OnDeadline::kAbort);
  if (!joined) co_return std::nullopt;
  // The task ended without producing a result, which is reported to the caller as a cancelled
  // request.
  if (!joined->has_value()) {
    co_return Result<json::Value, RpcRequestError>(fail(RpcRequestError(rpc_request_error::Cancelled{})));
  }
  // The first dereference opens the deadline's optional, the second the join result; what remains
  // is the request's own result.
  co_return std::move(**joined);
}

boost::asio::awaitable<Result<void, AgentError>> interrupt_codex_turn(std::chrono::milliseconds limit,
                                                                      std::string session_id, std::string thread_id,
                                                                      std::string turn_id,
                                                                      std::shared_ptr<rpc::RpcClient> client) {
  json::Object params{{"threadId", std::move(thread_id)}, {"turnId", std::move(turn_id)}};
  auto reply = co_await request_within(client, "turn/interrupt", std::move(params), limit);
  if (!reply) {
    // The limit is logged in whole seconds, rounded down: 1500 ms appears as 1s. The session id
    // serves this message only and is not sent.
    QZ_LOG_WARN(kCodexSpawnTarget,
                "[codex {}] turn/interrupt ack timed out after {}s — interrupt was dispatched; not holding the session "
                "lock for a wedged app-server",
                session_id, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    co_return Result<void, AgentError>();
  }
  if (!reply->has_value()) co_return fail(AgentError::send_failed(rpc::display_text(reply->error())));
  co_return Result<void, AgentError>();
}

}  // namespace qz::agents::codex
