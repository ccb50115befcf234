/*
 * Answers an agent's permission requests, by policy where a rule settles the matter and otherwise
 * by asking the user. A request is read into plain fields and run through decided_by_policy, whose
 * order matters because the first rule that answers ends the decision. What is left is stored in
 * the state's pending_approvals and shown to the user. From then on the user's decision, the
 * timeout, a cancel and a failed prompt compete for the entry, and whoever removes it under the
 * state lock is the one that answers. The ledger remembers delivered decisions so that a repeated
 * one is not sent twice.
 */
#include "agents/acp/acp_permissions.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agents/acp/acp_permission_rules.hpp"
#include "agents/approval/tool_approval_events.hpp"
#include "agents/tool_guard.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"

namespace qz::agents::acp {

namespace acp_permissions_detail {

constexpr std::string_view kPermissionsTarget = "quillarbor_lib::agents::acp::permissions";

struct ReadRequest {
  json::Value tool_call;
  std::optional<std::string> kind;
  std::string title;
  std::string tool;
  json::Array options;
};

// Members of the wrong type count as missing: without a usable kind and title the tool is called
// Tool, and without an options array the list is empty.
ReadRequest read_request(const json::Value& params) {
  ReadRequest request;
  if (const json::Value* call = params.find("toolCall"); call != nullptr && call->is_object()) request.tool_call = *call;
  if (const json::Value* kind = request.tool_call.find("kind"); kind != nullptr && kind->is_string()) {
    request.kind = *kind->as_string();
  }
  if (const json::Value* title = request.tool_call.find("title"); title != nullptr && title->is_string()) {
    request.title = *title->as_string();
  }
  request.tool = acp_tool_name(request.kind, request.title);
  if (const json::Value* options = params.find("options"); options != nullptr && options->is_array()) {
    request.options = *options->as_array();
  }
  return request;
}

}  // namespace acp_permissions_detail

AcpPermissionBridge::AcpPermissionBridge(std::string session_id, AgentId agent, AcpSharedState state,
                                         AcpBridgeServices services, bool private_review,
                                         std::chrono::seconds approval_timeout)
    : session_id_(std::move(session_id)),
      agent_(agent),
      state_(std::move(state)),
      services_(std::move(services)),
      private_review_(private_review),
      approval_timeout_(approval_timeout) {}

// A running approval timer holds a reference to the bridge, so on_release can come well after the
// session has let go of it.
AcpPermissionBridge::~AcpPermissionBridge() {
  if (services_.on_release) services_.on_release();
}

Result<void, std::string> AcpPermissionBridge::respond(const rpc::RpcRequestId& id, json::Value result) const {
  return services_.respond(id, std::move(result));
}

// The answer of a policy, a time-out or a failed prompt: its failure (the
// agent is gone) is ignored.
void AcpPermissionBridge::answer(const rpc::RpcRequestId& id, const json::Array& options, bool allow) const {
  (void)respond(id, permission_outcome(select_permission_option(options, allow)));
}

bool AcpPermissionBridge::emit_tool_approval_dismiss(const std::string& approval_id) const {
  return services_.emit("tool-approval-dismiss", json::Object{{"requestId", approval_id}, {"brindleSessionId", session_id_}});
}

void AcpPermissionBridge::emit_session_notice(std::string_view message) const {
  // Sent on an event name made of the agent's code and the session id, so it reaches that one
  // chat.
  json::Object notice{{"type", "session_notice"},
                      {"agent_id", agent_id_value(agent_)},
                      {"session_id", session_id_},
                      {"message", message}};
  (void)services_.emit(fmt::format("{}-chat-{}", agent_id_code(agent_), session_id_), std::move(notice));
}

// Steps 2 to 10; true when the request was answered.
boost::asio::awaitable<bool> AcpPermissionBridge::decided_by_policy(const rpc::RpcRequestId& id,
                                                                    const json::Value& tool_call,
                                                                    const std::string& tool, bool title_named,
                                                                    const json::Array& options) {
  using acp_permissions_detail::kPermissionsTarget;
  const std::string& sid = session_id_;
  if (private_review_) {
    // The private-review check needs a snapshot root and a Git scope; no Git
    // scope is ever attached in this build, so every call is refused.
    const std::string reason = snapshot_root_ ? "Private review Git scope is unavailable"
                                              : "Private review snapshot root is unavailable";
    QZ_LOG_WARN(kPermissionsTarget, "[acp {}] private review denying {}: {}", sid, tool, reason);
    answer(id, options, false);
    co_return true;
  }
  // The managed policy speaks before every rule below, including the mode's automatic approval. A
  // decision that is none of the three kinds handled here falls through to those rules.
  if (services_.managed_policy) {
    const json::Value input = acp_tool_input(tool_call);
    const ManagedPermissionDecision decision = co_await services_.managed_policy(sid, tool, input);
    using Kind = ManagedPermissionDecision::Kind;
    if (decision.kind == Kind::kError) {
      QZ_LOG_WARN(kPermissionsTarget, "[acp {}] managed permission policy unavailable: {}", sid, decision.text);
      answer(id, options, false);
      co_return true;
    }
    if (decision.kind == Kind::kDenied) {
      QZ_LOG_WARN(kPermissionsTarget, "[acp {}] managed permission denied for {}: {}", sid, tool, decision.text);
      answer(id, options, false);
      co_return true;
    }
    if (decision.kind == Kind::kAllowed) {
      // The clock is read after the policy has answered, so time spent waiting for it counts. With
      // a deadline of 1000 a reading of 1000 is already expired, and without a deadline an allowed
      // call is simply approved.
      if (decision.deadline_ms && services_.now_ms() >= *decision.deadline_ms) {
        QZ_LOG_WARN(kPermissionsTarget,
                    "[acp {}] managed permission expired for {}: Managed orchestration duration budget expired "
                    "before tool authorization",
                    sid, tool);
        answer(id, options, false);
      } else {
        answer(id, options, true);
      }
      co_return true;
    }
  }
  // With no options there is no optionId to send back for either answer, so the user is not asked
  // a question whose answer could not be expressed.
  if (options.empty()) {
    QZ_LOG_WARN(kPermissionsTarget, "[acp {}] permission request with empty options — answering cancelled", sid);
    (void)respond(id, permission_outcome(std::nullopt));
    co_return true;
  }
  // Placed ahead of the approving rules below, so even a read-only tool is rejected in such a
  // turn.
  if (services_.is_response_only(sid)) {
    QZ_LOG_INFO(kPermissionsTarget, "[acp {}] rejecting {} for response-only turn", sid, tool);
    answer(id, options, false);
    co_return true;
  }
  bool read_only_helper = false;
  std::optional<PermissionMode> mode;
  std::optional<std::pair<std::string, std::string>> project_context;
  {
    // The values are copied in one go and the lock is released with this block, because the code
    // below suspends and must not hold it then.
    auto state = state_->lock();
    read_only_helper = state->read_only_helper;
    mode = state->permission_mode;
    if (state->project_context_mcp) project_context.emplace(state->project_context_mcp->name, state->project_context_mcp->url);
  }
  // A name the agent chose freely (its title) is never trusted as read-only
  // or plan tool: a user MCP tool titled "Read" is asked.
  const bool trusted_name = !title_named;
  if (read_only_helper) {
    const bool allow = trusted_name && is_acp_read_only_tool(tool);
    if (allow) {
      QZ_LOG_INFO(kPermissionsTarget, "[acp {}] isolated read-only helper allowing {}", sid, tool);
    } else {
      QZ_LOG_WARN(kPermissionsTarget, "[acp {}] isolated read-only helper denying {}", sid, tool);
    }
    // Both results end the decision here, so a helper session never puts a prompt before the user.
    answer(id, options, allow);
    co_return true;
  }
  if (project_context) {
    // A copy is moved into the job, which leaves the service in place for the next request.
    auto read_setting = services_.project_context_auto_approve;
    auto enabled = co_await rt::run_blocking(std::move(read_setting));
    // A setting that could not be read counts as off; the call then goes on through the remaining
    // rules instead of being refused.
    if (is_internal_project_context_call(tool_call, project_context, enabled.has_value() && *enabled)) {
      const json::Value* title = tool_call.find("title");
      QZ_LOG_INFO(kPermissionsTarget, "[acp {}] auto-approving internal Project Context tool {}", sid,
                  title != nullptr && title->is_string() ? *title->as_string() : std::string());
      answer(id, options, true);
      co_return true;
    }
  }
  // Runs before the mode's approval, so a mode that approves every tool still cannot pass a
  // command the deploy guard refuses. The names are compared as they stand, so a tool titled Bash
  // is checked like one whose kind gave that name.
  if (tool == "Bash" || tool == "Monitor") {
    if (auto command = extract_acp_command_text(tool_call)) {
      // Capturing sid by value copies the string it refers to, so the job on the blocking pool
      // owns all it uses.
      auto check = [guard = services_.deploy_guard, sid, text = *command] { return guard(sid, text); };
      auto denial = co_await rt::run_blocking(std::move(check));
      if (denial.has_value() && *denial) {
        // The outer layer is the job's result and the inner one the guard's optional reason, hence
        // the two dereferences.
        const std::string reason = **denial;
        QZ_LOG_WARN(kPermissionsTarget, "[acp {}] worktree deploy guard denying {}: {}", sid, tool, reason);
        emit_session_notice(reason);
        answer(id, options, false);
        co_return true;
      }
    }
  }
  // Only the modes that approve every tool pass a title-named tool.
  const std::string_view listed_name = trusted_name ? std::string_view(tool) : std::string_view();
  // A title-named tool arrives here as an empty name: auto-accept approves it, while plan and
  // normal find nothing to match and leave it to the user. The log line uses the real name.
  if (mode_auto_approves(mode, listed_name)) {
    QZ_LOG_INFO(kPermissionsTarget, "[acp {}] auto-approving {} (mode {})", sid, tool, mode_log_form(mode));
    answer(id, options, true);
    co_return true;
  }
  // Nothing has been sent at this point, so the caller has to put the request before the user.
  co_return false;
}

// Finding, moving out and erasing happen under one lock, so two callers cannot both get the entry.
// An empty result means that the request was settled elsewhere, and the caller must not answer it
// again.
std::optional<PendingAcpPermission> AcpPermissionBridge::take_pending(const std::string& approval_id) {
  auto state = state_->lock();
  auto entry = state->pending_approvals.find(approval_id);
  if (entry == state->pending_approvals.end()) return std::nullopt;
  std::optional<PendingAcpPermission> taken(std::move(entry->second));
  state->pending_approvals.erase(entry);
  return taken;
}

// The event goes out on the blocking pool: forwarding it reads the
// session's orchestration ownership from the database.
boost::asio::awaitable<void> AcpPermissionBridge::ask_user(rpc::RpcRequestId id, json::Value tool_call,
                                                           std::string tool, json::Array options) {
  const std::string approval_id = new_approval_id();
  {
    auto state = state_->lock();
    // Stored before the event goes out, because the user's answer may arrive before the emit
    // returns; deliver_approval_decision would otherwise find no entry and report false.
    state->pending_approvals.insert_or_assign(
        approval_id, PendingAcpPermission{id, std::move(options), std::chrono::steady_clock::now()});
  }
  ToolApprovalRequest request{approval_id, session_id_, tool, acp_tool_input(tool_call)};
  auto emit = [emitter = services_.emit, payload = to_json_value(request)] {
    return emitter("tool-approval-request", payload);
  };
  auto emitted = co_await rt::run_blocking(std::move(emit));
  // No prompt reached the user, so the request is rejected at once rather than left for the
  // timeout. A cancel may have taken the entry in the meantime, in which case nothing more is
  // sent.
  if (!emitted.has_value() || !*emitted) {
    if (auto removed = take_pending(approval_id)) answer(removed->request_id, removed->options, false);
    co_return;
  }
  auto executor = co_await boost::asio::this_coro::executor;
  // The timer runs detached so that the handler can return now, which lets the connection's next
  // permission request be handled while this one waits for the user.
  rt::spawn_detached(executor, shared_from_this()->run_approval_timeout(approval_id));
}

boost::asio::awaitable<void> AcpPermissionBridge::handle_permission_request(rpc::RpcRequestId id,
                                                                           json::Value params) {
  auto request = acp_permissions_detail::read_request(params);
  // Worked out before the request's fields are moved from, and passed on separately because the
  // tool name alone does not show where it came from.
  const bool title_named = !is_kind_derived_tool_name(request.kind);
  const bool answered = co_await decided_by_policy(id, request.tool_call, request.tool, title_named, request.options);
  if (answered) co_return;
  auto asking = ask_user(std::move(id), std::move(request.tool_call), std::move(request.tool), std::move(request.options));
  co_await std::move(asking);
}

boost::asio::awaitable<void> AcpPermissionBridge::run_approval_timeout(std::string approval_id) {
  // Keeps the bridge and its services alive through the sleep, even when the session has dropped
  // it.
  auto keep_alive = shared_from_this();
  co_await services_.sleep(approval_timeout_);
  // The timer is not stopped by an answer; it wakes after the full time and ends quietly when the
  // entry is gone.
  auto removed = take_pending(approval_id);
  if (!removed) co_return;
  QZ_LOG_WARN(acp_permissions_detail::kPermissionsTarget, "[acp {}] permission {} timed out after {}s — rejecting",
              session_id_, approval_id, approval_timeout_.count());
  // The agent is answered first, so it does not wait for the interface events that follow.
  answer(removed->request_id, removed->options, false);
  auto dismiss = [keep_alive, approval_id] {
    (void)keep_alive->emit_tool_approval_dismiss(approval_id);
    keep_alive->emit_session_notice(kApprovalTimedOutNotice);
  };
  (void)co_await rt::run_blocking(std::move(dismiss));
}

void AcpPermissionBridge::cancel_pending_permissions() {
  std::map<std::string, PendingAcpPermission> taken;
  {
    auto state = state_->lock();
    // Swapping empties the shared map in one step, so a timer or a user's decision that comes
    // later finds nothing, and the replies below are sent without holding the state lock.
    taken.swap(state->pending_approvals);
  }
  for (auto& [approval_id, pending] : taken) {
    (void)respond(pending.request_id, permission_outcome(std::nullopt));
    (void)emit_tool_approval_dismiss(approval_id);
  }
}

boost::asio::awaitable<Result<bool, AgentError>> AcpPermissionBridge::deliver_approval_decision(std::string approval_id,
                                                                                               bool approved) {
  const json::Value decision = json::Object{{"approved", approved}};
  // Held to the end together with the state lock taken further down; nothing in between suspends.
  // Two deliveries of one approval therefore run one after the other, and the second sees what the
  // first recorded.
  auto ledger = ledger_.lock();
  if (auto recorded = ledger->find(approval_id); recorded != ledger->end()) {
    if (recorded->second == decision) co_return true;
    co_return fail(AgentError(agent_error::ProtocolError{
        fmt::format("approval {} was already delivered with a different decision", approval_id)}));
  }
  auto state = state_->lock();
  auto entry = state->pending_approvals.find(approval_id);
  // Also the result after a timeout or a cancel, since those remove the entry without writing to
  // the ledger.
  if (entry == state->pending_approvals.end()) co_return false;
  const auto& pending = entry->second;
  // Sent while the state lock is held, so neither the timeout nor a cancel can take the entry and
  // answer the same request between this reply and the erase.
  auto sent = respond(pending.request_id, permission_outcome(select_permission_option(pending.options, approved)));
  if (!sent) {
    QZ_LOG_WARN(acp_permissions_detail::kPermissionsTarget, "[acp {}] permission reply for {} failed: {}", session_id_,
                approval_id, sent.error());
    co_return fail(AgentError::send_failed(
        fmt::format("OpenCode approval {} was not accepted by the provider channel: {}", approval_id, sent.error())));
  }
  // The entry goes and the ledger is written only after the reply was accepted; pending refers
  // into this entry and must not be used past this line.
  state->pending_approvals.erase(entry);
  ledger->insert_or_assign(approval_id, decision);
  co_return true;
}

}  // namespace qz::agents::acp
