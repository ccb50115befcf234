/*
 * Turns one hook call into an allow or deny reply through a sequence of checks, where the first
 * check to settle the call ends the decision. In decide_tool_approval the checks keyed by the hook
 * token's session come first, then those that need the session resolve_for_token finds, and
 * ask_the_user takes what is left. The session tables in AppState sit behind locks, so what is
 * needed is copied out before a co_await. complete_decision_services must have filled the services
 * beforehand, because the decision uses them without testing for empty ones.
 */
#include "agents/claude_code/approval_server/tool_decision.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "agents/app_state.hpp"
#include "agents/approval/approval_events.hpp"
#include "agents/approval/tool_names.hpp"
#include "agents/claude_code/approval_server/approval_log.hpp"
#include "agents/claude_code/approval_server/session_resolution.hpp"
#include "agents/events/remote_event_publish.hpp"
#include "agents/tool_guard.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::approval_server {

namespace {

using agents::AppState;
using agents::PermissionMode;

constexpr std::string_view kNotReady = "Quillarbor not ready";

// Null stands for both a missing handle and a missing AppState. The pointer is borrowed, so
// callers keep the handle in a local while they use it.
AppState* reachable_app_state(const std::optional<shell::ApplicationHandle>& app) {
  return app ? app->state().try_get<AppState>() : nullptr;
}

// Borrows from the HookInput. decide_tool_approval owns its input by value, so the pointer stays
// good across the co_await on the managed policy.
const json::Value* input_of(const HookInput& input) { return input.tool_input ? &*input.tool_input : nullptr; }

// The registry's verdict as the decision reads it; an allow keeps the
// registry's holds until the reply is written.
ManagedVerdict managed_verdict_of(agents::ManagedToolVerdict verdict) {
  using From = agents::ManagedToolVerdict::Kind;
  // kError breaks out to the last return, which also catches a value outside the enum. Either one
  // then ends in a denial rather than passing as not managed.
  switch (verdict.kind) {
    case From::kNotManaged:
      return ManagedVerdict{};
    case From::kAllowed:
      return ManagedVerdict{ManagedVerdict::Kind::kAllowed,
                            ManagedToolAuthorization{verdict.deadline_ms, std::move(verdict.holds)}, {}};
    case From::kDenied:
      return ManagedVerdict{ManagedVerdict::Kind::kDenied, std::nullopt, std::move(verdict.text)};
    case From::kError:
      break;
  }
  return ManagedVerdict{ManagedVerdict::Kind::kError, std::nullopt, std::move(verdict.text)};
}

std::string debug_session(const std::optional<std::string>& session) {
  return session ? fmt::format("Some(\"{}\")", *session) : "None";
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Step 5: the private review policy settles every call of a review session.
std::optional<HookResponse> evaluate_private_review_call(const DecisionServices& services, const std::string& session,
                                                         const std::string& tool, const HookInput& input) {
  // Three outcomes: a failure denies, an empty result leaves `reply` unset so the decision goes
  // on, and a binding settles the call. Treating a failure as empty would let a review session
  // through to the ordinary checks.
  auto lookup = services.review_lookup(session);
  std::optional<HookResponse> reply;
  if (!lookup) {
    QZ_LOG_ERROR(kApprovalLogTarget, "[approval-server] Private review policy unavailable: {}", lookup.error());
    reply = HookResponse::deny("Private review policy could not be verified");
  } else if (*lookup) {
    std::optional<std::string_view> cwd;
    if (input.cwd) cwd = *input.cwd;
    auto denial = check_private_review_tool(tool, input_of(input), **lookup, cwd);
    reply = denial ? HookResponse::deny(std::move(*denial)) : HookResponse::allow();
  }
  if (reply) {
    QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] {} {} for private-review session {}",
                upper(reply->permission_decision), tool, session);
  }
  return reply;
}

// A session with a mode but no live record: a hidden helper session.
bool is_hidden_session(AppState& state, const std::string& session) {
  // Both locks are held together so the two lookups describe the same moment; with separate locks,
  // a session going live in between could be misjudged. Code that needs both tables must lock
  // live_sessions first, then session_modes, or two threads could deadlock.
  auto live = state.live_sessions.lock();
  auto modes = state.session_modes.lock();
  return modes->contains(session) && !live->contains(session);
}

// With token session "A" and clues that lead to "B", the result is nothing, not "B". Without a
// token, the found session stands.
std::optional<std::string> resolve_for_token(AppState* state, const HookInput& input) {
  if (state == nullptr) return std::nullopt;
  auto found = resolve_hook_session(*state, input.brindle_session_id, input.session_id, input.cwd);
  // The token names the session: another session's clues never count.
  if (found && input.brindle_session_id && *found != *input.brindle_session_id) return std::nullopt;
  return found;
}

// Only a hidden session is denied here. A missing handle, an unresolved session or a failed event
// still gives allow and merely leaves out the update or the notice.
boost::asio::awaitable<HookResponse> switch_mode(const DecisionServices& services, const HookInput& input,
                                                 const std::string& tool, PermissionMode target) {
  auto app = services.broker->current_app_handle();
  if (!app) {
    QZ_LOG_INFO(kApprovalLogTarget,
                "[approval-server] Observed {} (no app handle for mode update; CLI will surface its own UI prompt)",
                tool);
    co_return HookResponse::allow();
  }
  AppState* state = reachable_app_state(app);
  const auto session = resolve_for_token(state, input);
  if (session && state != nullptr && is_hidden_session(*state, *session)) {
    QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] DENIED {} for RoraRazivo session {}", tool, *session);
    co_return HookResponse::deny("Mode changes not allowed in RoraRazivo sessions.");
  }
  if (!session) {
    QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] {} observed but session not found — mode not updated", tool);
    co_return HookResponse::allow();
  }
  // The table's lock is a temporary that ends with the assignment, so it isn't held while the
  // event goes out. The assignment adds an entry when the session had none and replaces an older
  // mode otherwise.
  if (state != nullptr) {
    QZ_LOG_INFO(kApprovalLogTarget,
                "[approval-server] {} observed → switching session {} to {} (CLI emits its own UI denial regardless "
                "of this allow)",
                tool, *session, agents::debug_name(target));
    (*state->session_modes.lock())[*session] = target;
  }
  json::Object payload{{"sessionId", json::Value(*session)}, {"mode", json::Value(std::string(json_text(target)))}};
  if (auto emitted = services.emit(*app, kSessionModeChangedEvent, json::encode_text(json::Value(std::move(payload))));
      !emitted) {
    QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Failed to emit session-mode-changed: {}", emitted.error());
  }
  co_return HookResponse::allow();
}

// Step 11: nothing when the internal tool is authorised, else the reason code.
boost::asio::awaitable<std::optional<std::string>> internal_tool_refusal(const DecisionServices& services,
                                                                         AppState* state, const std::string& tool,
                                                                         const std::string& session) {
  if (state == nullptr) co_return std::string("no-app-state");
  // Copied under the lock, which has to be released before the co_awaits below. The list ends with
  // one to three roots, since the workspace and worktree paths are optional.
  std::vector<std::string> roots;
  {
    auto live = state->live_sessions.lock();
    auto it = live->find(session);
    if (it == live->end()) co_return std::string("session-not-live");
    roots.push_back(it->second.project_path);
    if (it->second.workspace_path) roots.push_back(*it->second.workspace_path);
    if (it->second.worktree_path) roots.push_back(*it->second.worktree_path);
  }
  // Read before the bridge is held: a settings load may take a while, and
  // the bridge's holder awaits nothing else.
  auto read_switch = [switch_state = services.project_context_switch] { return switch_state->read(); };
  // The read runs on the blocking pool so that a slow settings load doesn't stall this coroutine's
  // executor. The callable holds its own shared pointer to the switch.
  auto enabled = co_await rt::run_blocking(std::move(read_switch));
  auto bridge = co_await services.bridge();
  if (!bridge) co_return std::string("no-internal-server");
  const auto entry = bridge->server_entry(session);
  std::optional<BridgeCapability> capability;
  if (entry) {
    if (auto token = capability_from_bridge_url(entry->url)) capability = bridge->capability(*token);
  }
  // The call borrows `roots`, `entry` and `capability` by pointer, so it must not outlive this
  // coroutine's locals. A switch that could not be read counts as off through value_or(false).
  InternalToolCall call{.tool_name = tool,
                        .project_context_enabled = enabled.value_or(false),
                        .session_id = session,
                        .session_roots = &roots,
                        .server_entry = entry ? &*entry : nullptr,
                        .capability = capability ? &*capability : nullptr};
  auto reason = authorize_internal_tool(call);
  if (!reason) co_return std::nullopt;
  co_return std::string(*reason);
}

// Step 12: the deploy guard's denial, when it applies.
boost::asio::awaitable<std::optional<std::string>> deploy_guard_denial(const DecisionServices& services,
                                                                       AppState* state, const std::string& tool,
                                                                       const HookInput& input,
                                                                       const std::string& session) {
  if (tool != "Bash" && tool != "Monitor") co_return std::nullopt;
  if (!input.tool_input) co_return std::nullopt;
  const auto* command = input.tool_input->find("command");
  if (command == nullptr || !command->is_string() || state == nullptr) co_return std::nullopt;
  // Copied so that the lock is released before the pool runs the guard. It stays empty for a
  // session that isn't live or has no worktree, and the guard then doesn't apply.
  std::optional<agents::LiveSessionRecord> record;
  {
    auto live = state->live_sessions.lock();
    if (auto it = live->find(session); it != live->end() && it->second.worktree_path) record = it->second;
  }
  if (!record) co_return std::nullopt;
  // The callable owns the guard function, the record and the command text, because it runs on a
  // pool thread and must not reach into the session table.
  auto check = [guard = services.deploy_guard, found = std::move(*record), text = *command->as_string()] {
    return guard(found, text);
  };
  auto denial = co_await rt::run_blocking(std::move(check));
  if (!denial) co_return std::nullopt;
  co_return std::move(*denial);
}

void emit_tool_approval_dismiss(const DecisionServices& services, const shell::ApplicationHandle& app,
                                const std::string& request_id, const std::string& session, std::string reason) {
  agents::ToolApprovalDismiss payload{request_id, session, std::move(reason)};
  if (auto emitted = services.emit(app, kToolApprovalDismissEvent, json::encode_text(payload)); !emitted) {
    QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Failed to emit tool-approval-dismiss for {}: {}", request_id,
                emitted.error());
  }
  agents::publish_remote_event(app, kToolApprovalDismissEvent, [&payload] { return json::encode(payload); });
}

// The request id ties together the pending entry, the request event and a later dismiss event. A
// dismiss is sent only for a timeout or a dropped channel, not for an answer.
boost::asio::awaitable<HookResponse> ask_the_user(const DecisionServices& services, const shell::ApplicationHandle& app,
                                                  const std::string& tool, const std::string& session,
                                                  const HookInput& input, const std::function<void()>& on_wait) {
  auto& broker = *services.broker;
  const std::string request_id = ids::new_uuid_v4();
  auto [sender, receiver] = agents::make_answer_channel(co_await boost::asio::this_coro::executor);
  // The pending entry must exist before the event goes out, since an answer can arrive as soon as
  // the dialog shows and would otherwise find nothing to answer.
  broker.add_pending(request_id, std::move(sender), session);
  broker.record_prompted_tool(session, tool);
  agents::ToolApprovalRequest request{request_id, session, tool, input.tool_input.value_or(json::Value())};
  if (auto emitted = services.emit(app, kToolApprovalRequestEvent, json::encode_text(request)); !emitted) {
    QZ_LOG_ERROR(kApprovalLogTarget, "[approval-server] Failed to emit event: {}", emitted.error());
    broker.remove_pending(request_id);
    co_return HookResponse::deny("Failed to show approval dialog");
  }
  // A request the interface never showed is denied at once, so only a shown
  // one is offered to remote clients.
  agents::publish_remote_event(app, kToolApprovalRequestEvent, [&request] { return json::encode(request); });
  if (on_wait) on_wait();
  auto outcome = co_await receiver.receive(services.approval_wait);
  // Removed for every outcome before the switch, so the entry doesn't outlast the wait and an
  // answer arriving after a timeout finds no pending request under this id.
  broker.remove_pending(request_id);
  switch (outcome.kind) {
    case agents::AnswerWait::kTimedOut:
      emit_tool_approval_dismiss(services, app, request_id, session,
                                 fmt::format("{} expired after {} minutes without an answer and was denied.", tool, 5));
      QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Approval timed out for {}", tool);
      co_return HookResponse::deny("Approval timed out");
    case agents::AnswerWait::kDropped:
      emit_tool_approval_dismiss(services, app, request_id, session,
                                 fmt::format("{} was cancelled before you answered.", tool));
      QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Approval channel dropped for {}", tool);
      co_return HookResponse::deny("Approval cancelled");
    case agents::AnswerWait::kAnswered:
      break;
  }
  const bool approved = outcome.answer.approved;
  QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] Tool {} {} by user (session: {})", tool,
              approved ? "approved" : "denied", session);
  if (approved) co_return HookResponse::allow();
  co_return HookResponse::deny(std::move(outcome.answer.reason));
}

}  // namespace

// A caller can supply one service and keep the defaults for the rest. This has to run before
// decide_tool_approval, which dereferences the broker directly and would get
// std::bad_function_call from an empty function.
void complete_decision_services(DecisionServices& services) {
  if (!services.broker) services.broker = std::make_shared<agents::ApprovalBroker>();
  if (!services.emit) {
    services.emit = [](const shell::ApplicationHandle& app, std::string_view event,
                       const std::string& payload) -> Result<void, std::string> {
      app.emit_json(event, payload);
      return {};
    };
  }
  if (!services.review_lookup) {
    // The default is a success that holds an empty optional, not a failure: a failure would make
    // evaluate_private_review_call deny each call that reaches it.
    services.review_lookup = [](const std::string&) -> Result<std::optional<ReviewEventBinding>, std::string> {
      return std::optional<ReviewEventBinding>();
    };
  }
  if (!services.managed_policy) {
    // The lambda captures nothing, as a coroutine lambda's captures would die with the lambda
    // object. What its reference parameters point to must stay alive until the awaited check ends.
    services.managed_policy = [](AppState& state, const std::string& session, const std::string& tool,
                                 const json::Value* input) -> boost::asio::awaitable<ManagedVerdict> {
      if (!state.orchestration_sessions) co_return ManagedVerdict{};
      std::optional<json::Value> tool_input;
      if (input != nullptr) tool_input = *input;
      auto verdict = co_await state.orchestration_sessions->check_managed_tool(state, session, tool,
                                                                               std::move(tool_input));
      co_return managed_verdict_of(std::move(verdict));
    };
  }
  if (!services.deploy_guard) {
    services.deploy_guard = [](const agents::LiveSessionRecord& record,
                               std::string_view command) -> std::optional<std::string> {
      const auto guard = agents::load_worktree_deploy_guard(record.project_path);
      if (guard.empty()) return std::nullopt;
      return agents::match_worktree_deploy_guard(command, guard, record.project_path);
    };
  }
  if (!services.bridge) {
    services.bridge = []() -> boost::asio::awaitable<std::shared_ptr<ProjectContextBridgeView>> { co_return nullptr; };
  }
  if (!services.project_context_switch) services.project_context_switch = shared_project_context_switch();
}

// The first reply ends the decision, so moving a step changes which calls reach the ones after it.
// `services` is held by reference and must outlive the whole wait, including the time a prompt is
// open.
boost::asio::awaitable<HookResponse> decide_tool_approval(const DecisionServices& services, HookInput input,
                                                          std::function<void()> on_wait_for_user) {
  auto& broker = *services.broker;
  const std::string tool = input.tool_name.value_or("Unknown");

  if (input.brindle_session_id) {
    const std::string& session = *input.brindle_session_id;
    // This comes ahead of the read-only approval further down, so a response-only turn gets no
    // tools at all, not even read-only ones.
    if (broker.is_response_only(session)) {
      QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] DENIED {} for response-only session {}", tool, session);
      co_return HookResponse::deny("Tools are disabled for this response-only turn.");
    }
    auto app = broker.current_app_handle();
    if (AppState* state = reachable_app_state(app)) {
      if (auto reply = evaluate_private_review_call(services, session, tool, input)) co_return std::move(*reply);
      auto verdict = co_await services.managed_policy(*state, session, tool, input_of(input));
      // Every kind but kNotManaged returns, so a call the managed policy has ruled on doesn't
      // reach the read-only list, the permission mode or the user.
      switch (verdict.kind) {
        case ManagedVerdict::Kind::kNotManaged:
          break;
        case ManagedVerdict::Kind::kAllowed:
          QZ_LOG_DEBUG(kApprovalLogTarget, "[approval-server] Managed policy auto-approved tool {} for {}", tool,
                       session);
          // kAllowed must come with an authorization, because the optional is dereferenced
          // unchecked; a managed_policy supplied by the caller has to keep to this.
          co_return HookResponse::managed_allow(std::move(*verdict.authorization));
        case ManagedVerdict::Kind::kDenied:
          QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Managed policy denied tool {} for {}: {}", tool, session,
                      verdict.text);
          co_return HookResponse::deny(std::move(verdict.text));
        case ManagedVerdict::Kind::kError:
          QZ_LOG_ERROR(kApprovalLogTarget, "[approval-server] Managed permission policy unavailable for {}: {}",
                       session, verdict.text);
          co_return HookResponse::deny("Managed session permission policy could not be verified");
      }
    }
  }

  // Approved before the session is resolved, so it works without an application handle, and hidden
  // helper sessions can use these tools although the check below denies them the rest.
  if (is_read_only_tool(tool)) {
    QZ_LOG_DEBUG(kApprovalLogTarget, "[approval-server] Auto-approving tool: {}", tool);
    co_return HookResponse::allow();
  }
  if (auto target = mode_switch_target(tool)) co_return co_await switch_mode(services, input, tool, *target);
  QZ_LOG_DEBUG(kApprovalLogTarget, "[approval-server] Tool needs approval: {} (session: {})", tool,
               debug_session(input.session_id));

  // Fetched again because the earlier handle is local to the token branch. From here on a missing
  // handle denies the call, as there is no interface to prompt through.
  auto app = broker.current_app_handle();
  if (!app) {
    QZ_LOG_ERROR(kApprovalLogTarget, "[approval-server] No app handle available");
    co_return HookResponse::deny(std::string(kNotReady));
  }
  AppState* state = reachable_app_state(app);
  // An unresolved call goes on as session "unknown". Unless the tables hold that very name, it is
  // neither hidden nor live and has no mode, so it ends at the user's prompt.
  const std::string session = resolve_for_token(state, input).value_or("unknown");

  if (state != nullptr && is_hidden_session(*state, session)) {
    QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] DENIED {} for read-only hidden session {}", tool, session);
    co_return HookResponse::deny("Hidden helper sessions are read-only.");
  }

  // A refusal here isn't a denial: after "session-not-live", for example, the call goes on and the
  // session's mode or the user decides.
  if (is_project_context_tool(tool)) {
    auto refusal = co_await internal_tool_refusal(services, state, tool, session);
    if (!refusal) {
      QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] Auto-approving internal Project Context tool {} (session: {})",
                  tool, session);
      co_return HookResponse::allow();
    }
    QZ_LOG_INFO(kApprovalLogTarget,
                "[approval-server] Internal Project Context tool {} not auto-approved ({}); using the normal approval "
                "flow (session: {})",
                tool, *refusal, session);
  }

  // Runs ahead of the permission mode so that auto-accept or bypass can't approve a guarded
  // command: a matching Bash command in an auto-accept session is denied here.
  if (auto denial = co_await deploy_guard_denial(services, state, tool, input, session)) {
    QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] DENIED {} by worktree deploy guard (session: {})", tool, session);
    broker.record_prompted_tool(session, tool);
    co_return HookResponse::deny(std::move(*denial));
  }

  // Checked before the mode, because an auto-accept session would otherwise approve the question
  // without anyone having seen it.
  if (tool == "AskUserQuestion") {
    QZ_LOG_INFO(kApprovalLogTarget,
                "[approval-server] AskUserQuestion: surfacing QuestionModal regardless of session mode (session: {})",
                session);
    co_return co_await ask_the_user(services, *app, tool, session, input, on_wait_for_user);
  }

  // Copied out in its own scope so the lock is released before the long wait in ask_the_user.
  std::optional<PermissionMode> mode;
  if (state != nullptr) {
    auto modes = state->session_modes.lock();
    if (auto it = modes->find(session); it != modes->end()) mode = it->second;
  }
  if (mode) {
    switch (*mode) {
      case PermissionMode::kAutoAccept:
        QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] Auto-approving tool {} (auto-accept mode, session: {})",
                    tool, session);
        co_return HookResponse::allow();
      case PermissionMode::kDontAsk:
        QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] Auto-approving tool {} (don't-ask mode, session: {})", tool,
                    session);
        co_return HookResponse::allow();
      case PermissionMode::kBypassPermissions:
        QZ_LOG_INFO(kApprovalLogTarget,
                    "[approval-server] Auto-approving tool {} (bypass-permissions mode, session: {})", tool, session);
        co_return HookResponse::allow();
      // Plan mode narrows what passes without a prompt but denies nothing by itself: a tool off
      // the allowed list goes to the user.
      case PermissionMode::kPlan:
        if (is_plan_mode_allowed_tool(tool)) {
          QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] Auto-approving tool {} in Plan mode (session: {})", tool,
                      session);
          co_return HookResponse::allow();
        }
        QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] Tool {} in Plan mode requires user approval (session: {})",
                    tool, session);
        break;
      case PermissionMode::kNormal:
      case PermissionMode::kAuto:
        break;
    }
  }
  co_return co_await ask_the_user(services, *app, tool, session, input, on_wait_for_user);
}

}  // namespace qz::approval_server
