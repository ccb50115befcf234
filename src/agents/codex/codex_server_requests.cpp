/*
 * Answers the requests a Codex app-server sends to its client. Each request runs on its own
 * detached thread with a shared, read-only context. Dynamic tool calls and token refreshes are
 * refused directly; a method the approval builder recognises becomes a pending entry in the thread
 * state, then settled by the project-context auto-allow, the Team decision or the user prompt,
 * tried in that order. Taking the entry out yields the reply, so the route that takes it sends the
 * answer. Replies go through the client slot, which may have no client left by then.
 */
#include "agents/codex/codex_server_requests.hpp"

#include <fmt/format.h>

#include <thread>

#include "agents/app_state.hpp"
#include "agents/approval/project_context_switch.hpp"
#include "agents/approval/team_worker_gate.hpp"
#include "agents/approval/tool_approval_events.hpp"
#include "agents/approval/tool_names.hpp"
#include "agents/codex/approvals/codex_approval_reply.hpp"
#include "agents/codex/approvals/codex_approval_request.hpp"
#include "agents/codex/approvals/team_worker_approval.hpp"
#include "agents/codex/codex_events.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "agents/events/remote_event_publish.hpp"
#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "storage/records/team_members.hpp"

namespace qz::agents::codex {

namespace codex_server_requests_detail {

namespace fe = agents::frontend_event;

// The escaped bytes are a UTF-8 dash. A hex escape swallows the hex digits that follow it, so the
// space after it must stay, or the literal must be split there.
constexpr std::string_view kTokenRefreshRefusal =
    "Quillarbor cannot refresh ChatGPT tokens yet \xE2\x80\x94 please run `codex login` in a terminal and reopen the "
    "session";
constexpr std::string_view kDenialCorrectionStop =
    "STOP: do not retry this write and do not write outside your active claim. Reply with a fenced ```team-report``` "
    "whose status is `need_paths`; list every required path in `requests[].paths` so the lead can change ownership "
    "safely.";

// One instance serves the request threads of a session's handler at the same time, so it is shared
// as const; what changes during the session lives behind the thread state and the client slot.
struct ServerRequestContext {
  shell::ApplicationHandle app;
  std::string session_id;
  std::shared_ptr<CodexThreadState> thread_state;
  CodexClientSlot client_slot;
  std::optional<ProjectContextBinding> project_context;
};

// Nothing when the session's connection is gone (the reply is dropped).
std::optional<Result<void, RpcRequestError>> respond_on(const CodexClientSlot& slot, const rpc::RpcRequestId& id,
                                                             json::Value result) {
  auto client = slot->lock()->lock();
  if (!client) return std::nullopt;
  return client->respond(id, std::move(result));
}

std::optional<Result<void, RpcRequestError>> respond_error_on(const CodexClientSlot& slot,
                                                                   const rpc::RpcRequestId& id, std::int32_t code,
                                                                   std::string message) {
  auto client = slot->lock()->lock();
  if (!client) return std::nullopt;
  return client->respond_error(id, rpc::RpcError{code, std::move(message), std::nullopt});
}

// The failure text of a sent reply, nothing when it went out or had no client.
std::optional<std::string> send_failure(const std::optional<Result<void, RpcRequestError>>& sent) {
  // A missing client and a successful send look the same here, so a caller that wants to report a
  // missing client must test the outer optional first.
  if (!sent || sent->has_value()) return std::nullopt;
  return rpc::display_text(sent->error());
}

// An absent key and a value of another type both give nothing, but an empty string is returned as
// it is, unlike in non_blank_trimmed.
std::optional<std::string> string_member(const json::Value& params, std::string_view key) {
  const json::Value* value = params.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->as_string();
}

// The refusal is an ordinary result with success false, not a protocol error, so its text reaches
// the app-server as the tool's output. A tool "read" in namespace "fs" is named 'fs.read' there;
// without a namespace it is 'read', and without a tool name '?'.
void deny_dynamic_tool_call(const ServerRequestContext& context, const rpc::RpcRequestId& id,
                            const json::Value& params) {
  const std::string tool = string_member(params, "tool").value_or("?");
  auto tool_namespace = string_member(params, "namespace");
  const std::string prefix = tool_namespace ? *tool_namespace + "." : std::string();
  emit_codex_session_event(context.app, fe::DynamicToolCallDenied{context.session_id, tool, tool_namespace});
  json::Object text_item{{"type", "inputText"},
                         {"text", fmt::format("Quillarbor does not implement client-side dynamic tool execution. The "
                                              "tool '{}{}' was not run.",
                                              prefix, tool)}};
  json::Object result{{"success", false}, {"contentItems", json::Array{std::move(text_item)}}};
  (void)respond_on(context.client_slot, id, std::move(result));
}

// The interface learns of the request through the event, with "unauthorized" as the reason when
// none is given; the app-server gets an internal error with the fixed text. No pending entry is
// made, as there is nothing for a user to decide.
void refuse_token_refresh(const ServerRequestContext& context, const rpc::RpcRequestId& id,
                          const json::Value& params) {
  emit_codex_session_event(context.app,
                           fe::AuthTokenRefreshRequested{context.session_id, string_member(params, "previousAccountId"),
                                                         string_member(params, "reason").value_or("unauthorized")});
  // The app-server is never given tokens.
  (void)respond_error_on(context.client_slot, id, rpc::kInternalError, std::string(kTokenRefreshRefusal));
}

// The tool name of a request for the session's own project-context server
// that may run without a prompt; nothing when any condition fails.
std::optional<std::string> auto_allowed_project_context_tool(const ServerRequestContext& context,
                                                             const json::Value& params) {
  // The checks below only narrow the result, and nothing is answered or taken here. The caller
  // keeps the tool name until the pending entry exists and then approves that entry.
  if (!context.project_context) return std::nullopt;
  auto identity = read_codex_tool_identity(params);
  // The tool may be named at the top level or inside "action"; the nested object is looked at only
  // when the top level names no tool.
  if (!identity) {
    if (const json::Value* action = params.find("action")) identity = read_codex_tool_identity(*action);
  }
  if (!identity) return std::nullopt;
  // At most one settings read a second, however many requests arrive.
  if (!approval_server::shared_project_context_switch()->read()) return std::nullopt;
  const ProjectContextBinding& binding = *context.project_context;
  // The binding must belong to this very session and the tool must be one of the project-context
  // tools; a request for another tool of the same server still goes on to the ordinary path.
  if (binding.session_id != context.session_id || !approval_server::is_project_context_tool(identity->tool)) {
    return std::nullopt;
  }
  // The URL is validated again at the time of use, so a binding that was not made by
  // derive_project_context_binding has to meet the same form.
  if (binding.working_directory.empty() || binding.effective_working_directory.empty() ||
      !validate_internal_mcp_descriptor(InternalMcpServer{binding.server_name, binding.server_url})) {
    return std::nullopt;
  }
  // The request must name the server, and it must be the one bound to this
  // session: a bare tool name could belong to any server of the user's.
  if (!identity->server || *identity->server != binding.server_name || *identity->server != kProjectContextServerName) {
    return std::nullopt;
  }
  return identity->tool;
}

// True when the request was answered (allowed); false when its pending entry
// had already gone, so the ordinary path goes on.
bool auto_allow_project_context_tool(const ServerRequestContext& context, const ToolApprovalRequest& request,
                                     const std::string& tool, const std::string& method) {
  // Approving takes the entry out of the thread state and gives the reply with its request id. An
  // empty result means another party took it first, and sending here as well would answer the
  // request twice.
  auto reply = resolve_pending_codex_approval(*context.thread_state, request.request_id,
                                              CodexApprovalDecision::kApprove, std::nullopt);
  if (!reply) return false;
  const auto& sid = context.session_id;
  QZ_LOG_INFO(kCodexSpawnTarget,
              "[codex {} server-request] auto-allowed internal Project Context tool `{}` method=`{}` (no modal)", sid,
              tool, method);
  auto sent = respond_on(context.client_slot, reply->id, std::move(reply->result));
  if (!sent) {
    QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {} server-request] auto-allow for tool `{}` had no client to respond on",
                 sid, tool);
  } else if (auto failure = send_failure(sent)) {
    QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {} server-request] auto-allow respond failed for tool `{}`: {}", sid,
                 tool, *failure);
  }
  // This holds even when the send failed or no client was left: the entry is gone, so the ordinary
  // path would have nothing to resolve.
  return true;
}

// Reports one Team decision twice, as a stored row and as an interface event. Kind, time, run and
// payload are worked out once, so that the two agree.
void record_team_approval_event(const ServerRequestContext& context, AppState& state, const std::string& tool,
                                const CodexTeamDecision& decision) {
  const std::string kind = decision.allowed ? "approval_auto_allowed" : "approval_auto_denied";
  const std::int64_t ts = time::unix_millis();
  std::string payload = build_team_approval_payload(tool, decision);
  // A lost row does not change the verdict.
  (void)storage::insert_team_event(*state.database, storage::TeamEventRow{"te_" + ids::new_uuid_v4(), decision.run_id,
                                                                          ts, kind, context.session_id, payload});
  json::Object event;
  event.append_unchecked("runId", decision.run_id);
  event.append_unchecked("ts", ts);
  event.append_unchecked("kind", kind);
  event.append_unchecked("actorSessionId", context.session_id);
  // The payload is moved here, so the row above, which needs its own copy, has to be built first.
  event.append_unchecked("payload", std::move(payload));
  context.app.emit_json("team:event", json::to_string(json::Value(std::move(event))));
}

// The app-server is answered first, because its turn waits on the reply; the record, the run
// interruption and the correction message follow. They also follow when the reply could not be
// sent, since the decision itself stands.
void apply_team_verdict(const ServerRequestContext& context, AppState& state, const rpc::RpcRequestId& id,
                        const ToolApprovalRequest& request, const CodexTeamDecision& decision) {
  const auto& sid = context.session_id;
  auto reply = resolve_pending_codex_approval(
      *context.thread_state, request.request_id,
      decision.allowed ? CodexApprovalDecision::kApprove : CodexApprovalDecision::kDeny, std::nullopt);
  // With the entry gone there is no reply object, so the error answer uses the id of the incoming
  // request instead.
  if (!reply) {
    // Someone else took the entry: nothing is left to shape a verdict from.
    QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {} team approval] pending request {} disappeared; replying with -32603",
                 sid, request.request_id);
    (void)respond_error_on(context.client_slot, id, rpc::kInternalError, "Team STRICT approval state was lost");
  } else if (auto sent = respond_on(context.client_slot, reply->id, std::move(reply->result)); !sent) {
    QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {} team approval] no client available to send the STRICT decision", sid);
  } else if (auto failure = send_failure(sent)) {
    QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {} team approval] response failed: {}", sid, *failure);
  }
  record_team_approval_event(context, state, request.tool_name, decision);
  // Only a denial has consequences beyond the reply, and they need the gate; without one the
  // verdict is still sent and recorded.
  if (!decision.allowed && state.team_worker_gate) {
    // The message prefix is the signal here: a denial starting "STALE_BASE:" interrupts the run
    // named in the decision, while other denials only send the worker a correction. Changing that
    // prefix where the decision is made would silently turn the interruption off.
    if (decision.message.starts_with("STALE_BASE:")) {
      state.team_worker_gate->interrupt_run_on_stale_base(state, decision.run_id);
    }
    // The reason comes first and the standing instruction on the next line, so the worker reads
    // why the write was denied before it is told what to report.
    const std::string correction = fmt::format("STRICT approval denied: {}\n{}", decision.message, kDenialCorrectionStop);
    if (!state.team_worker_gate->queue_worker_turn_message(state, sid, correction)) {
      QZ_LOG_WARN(kCodexSpawnTarget,
                  "[codex {} team approval] denial correction could not be queued for the next turn boundary", sid);
    }
  }
  QZ_LOG_INFO(kCodexSpawnTarget, "[codex {} team approval] {} {} request {} ({})", sid,
              decision.allowed ? "allowed" : "denied", request.tool_name, request.request_id, decision.classification);
}

// The outcome decides who settles the pending entry. After kDelivered it stays in place for the
// user's answer; after kConsumed prompt_user declines it; after kFailed prompt_user removes it and
// replies with an error.
enum class ApprovalPromptOutcome { kDelivered, kConsumed, kFailed };

// A managed session's owner takes its prompts itself; with no interface
// attached nobody would see the prompt.
ApprovalPromptOutcome show_approval_prompt(const ServerRequestContext& context, const ToolApprovalRequest& request) {
  // The managed test comes before the interface test, so a managed session gets no dialog even
  // while an interface is attached, and it is not reported as failed when none is.
  if (auto* state = context.app.state().try_get<AppState>();
      state != nullptr && state->orchestration_sessions &&
      state->orchestration_sessions->is_native_managed(context.session_id)) {
    (void)state->session_event_channels.route_to_session_channel(context.session_id, to_json_value(request));
    // The result of routing is ignored: the outcome is the same whether or not the session channel
    // took the request, and the caller declines it in both cases.
    return ApprovalPromptOutcome::kConsumed;
  }
  if (!context.app.has_event_sink()) return ApprovalPromptOutcome::kFailed;
  context.app.emit_json("tool-approval-request", to_json_text(request));
  publish_remote_event(context.app, "tool-approval-request", [&request] { return to_json_value(request); });
  return ApprovalPromptOutcome::kDelivered;
}

void prompt_user(const ServerRequestContext& context, const rpc::RpcRequestId& id, const ToolApprovalRequest& request,
                 const std::string& method) {
  const auto& sid = context.session_id;
  switch (show_approval_prompt(context, request)) {
    case ApprovalPromptOutcome::kDelivered:
      QZ_LOG_INFO(kCodexSpawnTarget,
                  "[codex {} server-request] emitted tool-approval-request request_id={} tool={} method=`{}`", sid,
                  request.request_id, request.tool_name, method);
      // Nothing is sent yet. The entry stays pending, and the app-server waits until someone
      // resolves it.
      return;
    case ApprovalPromptOutcome::kConsumed: {
      QZ_LOG_INFO(kCodexSpawnTarget,
                  "[codex {} server-request] consumed tool-approval-request request_id={} tool={} method=`{}` "
                  "(managed/private review \xE2\x80\x94 no modal, declining to unblock the turn)",
                  sid, request.request_id, request.tool_name, method);
      // Fail closed: a prompt nobody answers here is declined, never left waiting.
      auto reply = resolve_pending_codex_approval(*context.thread_state, request.request_id,
                                                  CodexApprovalDecision::kDeny, std::nullopt);
      // An entry that has gone was answered by someone else, and a second reply for the same id
      // must not be sent.
      if (!reply) return;
      if (auto failure = send_failure(respond_on(context.client_slot, reply->id, std::move(reply->result)))) {
        QZ_LOG_ERROR(kCodexSpawnTarget,
                     "[codex {} server-request] fail-closed decline for consumed request_id={} failed: {}", sid,
                     request.request_id, *failure);
      }
      return;
    }
    case ApprovalPromptOutcome::kFailed: {
      QZ_LOG_ERROR(kCodexSpawnTarget,
                   "[codex {} server-request] emit failed for request_id={} tool={} method=`{}`: no interface is "
                   "attached to show it \xE2\x80\x94 unblocking Codex with -32603",
                   sid, request.request_id, request.tool_name, method);
      (void)context.thread_state->remove_pending_server_request(request.request_id);
      // The entry was removed just above, before this reply, so a late decision finds nothing and
      // cannot answer the same id again. No decision was resolved, so the id comes from the
      // request itself.
      auto sent = respond_error_on(
          context.client_slot, id, rpc::kInternalError,
          fmt::format("Quillarbor lost the approval event for `{}` (could not deliver tool-approval-request to the "
                      "UI). Please retry.",
                      method));
      if (auto failure = send_failure(sent)) {
        QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {} server-request] respond_error also failed: {}", sid, *failure);
      }
      // The turn's user is told as well, apart from the error sent to the app-server; this happens
      // whether or not that reply could be delivered.
      emit_codex_session_event(
          context.app,
          fe::ProcessError{sid,
                           fmt::format("Quillarbor couldn't show an approval prompt for `{}`. The Codex turn was "
                                       "rolled back \xE2\x80\x94 please try again.",
                                       method),
                           std::nullopt, std::nullopt});
      return;
    }
  }
}

// The order of steps matters: the auto-allow test runs first but only remembers the tool, the
// pending entry is made next, and then the routes are tried until one settles it. Each path ends
// in a reply, a pending prompt, or an entry that another party has already taken.
void handle_codex_server_request(const ServerRequestContext& context, const rpc::RpcRequestId& id,
                                 const std::string& method, const json::Value& params) {
  // These two methods leave before the approval machinery, so they work without the application
  // state and never leave an entry behind.
  if (method == "item/tool/call") return deny_dynamic_tool_call(context, id, params);
  if (method == "account/chatgptAuthTokens/refresh") return refuse_token_refresh(context, id, params);
  const auto& sid = context.session_id;
  QZ_LOG_INFO(kCodexSpawnTarget, "[codex {} server-request] received method=`{}`", sid, method);

  AppState* state = context.app.state().try_get<AppState>();
  // The shared pointer keeps the gate alive for this thread, even if the state drops it during the
  // request.
  std::shared_ptr<TeamWorkerGate> gate = state != nullptr ? state->team_worker_gate : nullptr;
  // Without a gate the check reports no binding, which the code below treats as a session outside
  // a Team. The lambda holds sid by reference, so it must not outlive this call.
  TeamBindingCheck binding = [state, gate, &sid](const std::vector<std::string>& paths) {
    return gate ? gate->check_binding(*state, sid, paths) : std::nullopt;
  };
  // Without the application state the Team probe cannot run, and nothing is
  // allowed without a prompt.
  std::optional<std::string> auto_allowed_tool;
  // An empty path list asks only whether the session has a Team binding at all. A bound session
  // skips the auto-allow, so that its requests reach the Team decision below, even those for a
  // project-context tool.
  if (state != nullptr && !binding({})) auto_allowed_tool = auto_allowed_project_context_tool(context, params);

  // The broker records the pending entry; whoever takes it out answers.
  auto request = build_codex_approval_request(id, sid, method, params, *context.thread_state);
  // The builder recognising no approval in the method is what makes it unknown; the reply then
  // goes to the incoming id with -32601, so that the app-server does not wait on it.
  if (!request) {
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex {} server-request] unknown method `{}` \xE2\x80\x94 replying -32601", sid,
                method);
    if (auto failure = send_failure(
            respond_error_on(context.client_slot, id, rpc::kMethodNotFound, fmt::format("method not found: {}", method)))) {
      QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {} server-request] respond_error for unknown method failed: {}", sid,
                   *failure);
    }
    return;
  }
  // When the entry was already taken this gives false and the request goes on to the later routes,
  // which cope with a missing entry themselves.
  if (auto_allowed_tool && auto_allow_project_context_tool(context, *request, *auto_allowed_tool, method)) return;
  if (state != nullptr) {
    // No decision means the Team rules do not apply to this request, and the user is asked
    // instead. A decision of either kind ends the handling here, so a denied worker write is not
    // put to the user.
    if (auto decision = decide_team_worker_approval(binding, *request)) {
      apply_team_verdict(context, *state, id, *request, *decision);
      return;
    }
  }
  prompt_user(context, id, *request, method);
}

// Blank text counts as absent, so a name made only of spaces cannot pass for a tool or a server.
std::optional<std::string> non_blank_trimmed(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace codex_server_requests_detail

// The two spellings are read as pairs: "toolName" goes with "server", "tool" with "namespace". For
// example, toolName " search " with a blank server gives the tool "search" and no server, which
// the auto-allow then refuses. A blank "toolName" falls through to "tool".
std::optional<CodexToolIdentity> read_codex_tool_identity(const json::Value& params) {
  using codex_server_requests_detail::non_blank_trimmed;
  if (auto tool = non_blank_trimmed(params.find("toolName"))) {
    return CodexToolIdentity{std::move(*tool), non_blank_trimmed(params.find("server"))};
  }
  if (auto tool = non_blank_trimmed(params.find("tool"))) {
    // The namespace takes the place of the server name, so the auto-allow compares it with the
    // bound server just as it does "server".
    return CodexToolIdentity{std::move(*tool), non_blank_trimmed(params.find("namespace"))};
  }
  return std::nullopt;
}

// The handler and each thread it starts share ownership of one context, so a request still being
// handled stays valid after the handler itself is destroyed.
rpc::RpcClient::ServerRequestHandler make_server_request_handler(shell::ApplicationHandle app, std::string session_id,
                                                                 std::shared_ptr<CodexThreadState> thread_state,
                                                                 CodexClientSlot client_slot,
                                                                 std::optional<ProjectContextBinding> project_context) {
  auto context = std::make_shared<const codex_server_requests_detail::ServerRequestContext>(
      codex_server_requests_detail::ServerRequestContext{std::move(app), std::move(session_id),
                                                         std::move(thread_state), std::move(client_slot),
                                                         std::move(project_context)});
  // Requests run side by side, so a slow settings read or database write in one does not hold up
  // the reader. Replies may therefore leave in another order than the requests came; the id ties
  // each to its request.
  return [context](rpc::RpcRequestId id, std::string method, json::Value params) {
    // One task per request; the stdout reader only starts it.
    std::thread([context, id = std::move(id), method = std::move(method), params = std::move(params)] {
      codex_server_requests_detail::handle_codex_server_request(*context, id, method, params);
    }).detach();
  };
}

}  // namespace qz::agents::codex
