/*
 * Drives one running CLI process for a session. Prompts and control requests become lines on the
 * child's stdin; a control request is first translated to Claude's own kind and recorded as
 * pending in the application state, so that its answer can be matched. Shutting down goes through
 * a detached cleanup that holds shared references to the child, its record and its job, and so can
 * outlive the session object. The destructor is the last resort: it signals a child that is still
 * there and takes back the approval token.
 */
#include "agents/claude_code/process/claude_session.hpp"

#include <signal.h>

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <thread>

#include "agents/agent_process_end.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::agents::claude_code {

namespace claude_session_detail {

constexpr std::string_view kToolResultRefusal = "send_tool_result (Claude uses the PreToolUse approval server)";

// One table serves both directions, and each mode appears once, so a name turned into a mode turns
// back into the same name.
constexpr std::pair<std::string_view, ClaudePermissionMode> kClaudeModeNames[] = {
    {"default", ClaudePermissionMode::kDefault}, {"acceptEdits", ClaudePermissionMode::kAcceptEdits},
    {"plan", ClaudePermissionMode::kPlan},       {"auto", ClaudePermissionMode::kAuto},
    {"dontAsk", ClaudePermissionMode::kDontAsk}, {"bypassPermissions", ClaudePermissionMode::kBypassPermissions}};

// The match is exact and case-sensitive: "plan" is found, "Plan" gives nothing.
std::optional<ClaudePermissionMode> claude_mode_named(std::string_view name) {
  for (const auto& [mode_name, mode] : kClaudeModeNames) {
    if (mode_name == name) return mode;
  }
  return std::nullopt;
}

std::string_view claude_mode_name(ClaudePermissionMode wanted) {
  for (const auto& [mode_name, mode] : kClaudeModeNames) {
    if (mode == wanted) return mode_name;
  }
  // Reached only by a mode that is not in the table, so a new mode needs an entry there or it is
  // recorded as "default".
  return "default";
}

// The names differ between the two enums: kNormal becomes kDefault and kAutoAccept becomes
// kAcceptEdits. The return after the switch covers values outside the listed cases.
ClaudePermissionMode claude_mode_for(SessionMode mode) {
  switch (mode) {
    case SessionMode::kNormal: return ClaudePermissionMode::kDefault;
    case SessionMode::kAutoAccept: return ClaudePermissionMode::kAcceptEdits;
    case SessionMode::kPlan: return ClaudePermissionMode::kPlan;
    case SessionMode::kAuto: return ClaudePermissionMode::kAuto;
    case SessionMode::kDontAsk: return ClaudePermissionMode::kDontAsk;
    case SessionMode::kBypassPermissions: return ClaudePermissionMode::kBypassPermissions;
  }
  return ClaudePermissionMode::kDefault;
}

Result<ClaudeControlRequest, AgentError> to_claude_request(const ControlRequest& request) {
  if (std::holds_alternative<control_request::Interrupt>(request)) return claude_control_request::Interrupt{};
  if (const auto* set_model = std::get_if<control_request::SetModel>(&request)) {
    return claude_control_request::SetModel{set_model->model};
  }
  if (std::holds_alternative<control_request::Initialize>(request)) return claude_control_request::Initialize{};
  // The three other kinds are handled above, so this one must be SetPermissionMode. A further kind
  // needs its own check before this line, because std::get throws on a mismatch.
  const auto& set_mode = std::get<control_request::SetPermissionMode>(request);
  auto mode = claude_mode_named(set_mode.mode);
  // An unknown mode is refused here, before anything is recorded or queued.
  if (!mode) return fail(AgentError::send_failed("Failed to send message: unknown permission mode " + set_mode.mode));
  return claude_control_request::SetPermissionMode{*mode};
}

PendingControlRequest pending_entry(const std::string& session_id, const ClaudeControlRequest& request) {
  // Starts as an interrupt, and the visitor replaces the kind for the other requests. A new
  // request kind without a branch below would therefore be recorded as an interrupt.
  PendingControlRequest entry{session_id, pending_control::Interrupt{}};
  std::visit(
      [&entry](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, claude_control_request::SetModel>) {
          entry.kind = pending_control::SetModel{kind.model};
        } else if constexpr (std::is_same_v<Kind, claude_control_request::Initialize>) {
          entry.kind = pending_control::Initialize{};
        } else if constexpr (std::is_same_v<Kind, claude_control_request::SetPermissionMode>) {
          // Stored as the CLI's name for the mode, such as "acceptEdits", not as the enum value.
          entry.kind = pending_control::SetPermissionMode{std::string(claude_mode_name(kind.mode))};
        }
      },
      request);
  return entry;
}

// Queues a control request, recorded as pending before its line is queued so
// that a fast answer always finds it; a failed send takes the record back.
Result<std::string, AgentError> send_recorded(const shell::ApplicationHandle& app, const ClaudeProcessHandle& process,
                                              const ClaudeControlRequest& request,
                                              const std::optional<std::string>& request_id) {
  // Without an application state the request is still sent, just not recorded.
  auto* state = app.state().try_get<AppState>();
  // The lock lasts only for this one statement, so it is not held while the line is being queued.
  // An id that is already present gets its entry replaced.
  auto record = [&](const std::string& id) {
    if (state != nullptr) state->pending_control_requests.lock()->insert_or_assign(id, pending_entry(process.session_id, request));
  };
  // With an id from the caller, the comma operator records it first and then sends. Without one
  // the sender makes the id, so it is handed the callback to record it.
  Result<std::string, AgentError> sent = request_id ? (record(*request_id), claude_send_control_request_with_id(
                                                                                 process, *request_id, request))
                                                    : claude_send_control_request(process, request, record);
  if (!sent.has_value() && state != nullptr && request_id) state->pending_control_requests.lock()->erase(*request_id);
  return sent;
}

// What a cleanup needs, copied out of the session. The shared pointers keep the child slot, record
// and job alive after the session object is gone.
struct ProcessRefs {
  boost::asio::any_io_executor executor;
  std::string session_id;
  ChildSlot child;
  std::shared_ptr<const PersistedProcessRecord> registration;
  std::shared_ptr<const ProcessJob> job;
};

// The cleanup runs as a task of its own on the given executor, and this coroutine waits only for
// its verdict: true when the process is proven gone.
boost::asio::awaitable<bool> run_cleanup(std::shared_ptr<const ProcessRefs> refs, std::string label) {
  auto cleanup = spawn_detached_cleanup(refs->executor, refs->child, refs->registration, refs->job, std::move(label));
  co_return co_await await_detached_cleanup(std::move(cleanup));
}

std::shared_ptr<const ProcessRefs> refs_of(const ClaudeProcessParts& parts) {
  return std::make_shared<const ProcessRefs>(
      ProcessRefs{parts.executor, parts.session_id, parts.child, parts.registration, parts.job});
}

// Takes the references by value because it runs on after the destructor that started it; nobody is
// left to receive the result.
boost::asio::awaitable<void> drop_cleanup(std::shared_ptr<const ProcessRefs> refs) {
  (void)co_await run_cleanup(std::move(refs), "process drop");
}

DetachedAgentTask<> prove_reaped(std::shared_ptr<const ProcessRefs> refs) {
  QZ_LOG_INFO(kClaudeProcessTarget, "Shutting down Claude process for session {}", refs->session_id);
  // Passes a copy of the pointer, since the failure message below still needs the session id.
  const bool proven = co_await run_cleanup(refs, "process");
  if (!proven) {
    co_return fail(AgentError::send_failed("Claude process group for session " + refs->session_id +
                                           " could not be proven reaped"));
  }
  co_return Result<void, AgentError>{};
}

DetachedAgentTask<> run_pending_prompt(std::shared_ptr<PendingUserMessage> pending) {
  // Running consumes the message, so one pending prompt can be run only once.
  auto queued = std::move(*pending).run();
  if (!queued.has_value()) {
    // A missed deadline keeps its own error kind, so callers can tell it from other failures,
    // which become send_failed with their text.
    if (queued.error().is<app_error::OrchestrationEffectDeadlineExceeded>()) co_return fail(AgentError::deadline_exceeded());
    co_return fail(AgentError::send_failed(queued.error().display()));
  }
  co_return Result<void, AgentError>{};
}

}  // namespace claude_session_detail

ClaudeAgentSession::ClaudeAgentSession(ClaudeProcessParts parts) : parts_(std::move(parts)) {}

ClaudeAgentSession::~ClaudeAgentSession() {
  run_drop_safety_net();
  if (parts_.approval_token) {
    if (auto* state = parts_.app.state().try_get<AppState>(); state != nullptr && state->approval_broker) {
      // The token is passed with the session id so that the broker can tell this process's token
      // from one a later process of the same session holds.
      state->approval_broker->revoke_session_token_if_current(parts_.session_id, *parts_.approval_token);
    }
  }
}

void ClaudeAgentSession::run_drop_safety_net() {
  // Does nothing while an exception is unwinding the stack, or when there is no child slot.
  if (std::uncaught_exceptions() > 0 || !parts_.child) return;
  // Only tries the lock, since a destructor must not wait for whoever is working on the child.
  if (auto slot = parts_.child->try_lock()) {
    // An empty slot means another owner has already taken the child, so there is nothing to
    // signal.
    if (!(*slot)->has_value()) return;
    // Only signals: the exit monitor sees the end of the process and reports it.
    (void)process::signal_session(parts_.job->leader, SIGKILL, parts_.job->mark);
    QZ_LOG_WARN(kClaudeProcessTarget, "[process] Drop safety net: killing PID {} for session {}",
                parts_.registration->child.pid, parts_.session_id);
    // The session was signalled first and the direct child may already be gone, so an error here
    // is only a debug line. The child stays in the slot for the exit monitor to reap.
    if (auto killed = (**slot)->kill(); !killed.has_value()) {
      QZ_LOG_DEBUG(kClaudeProcessTarget, "[process] Drop direct child kill returned: {}", killed.error().display());
    }
    return;
  }
  // The lock was busy, so the full cleanup is left to a detached task with its own references; it
  // needs an executor to run on.
  if (parts_.executor) {
    rt::spawn_detached(parts_.executor, claude_session_detail::drop_cleanup(claude_session_detail::refs_of(parts_)));
  }
}

bool ClaudeAgentSession::is_running() const { return slot_child_running(parts_.child); }

AgentTask<> ClaudeAgentSession::send_prompt(std::string prompt) {
  co_return claude_send_prompt(handle(), prompt);
}

// Ignores both arguments and never touches the process, because Claude's tool decisions go through
// the approval server.
AgentTask<> ClaudeAgentSession::send_tool_result(std::string, bool) {
  co_return fail(AgentError::unsupported(AgentId::kClaudeCode, std::string(claude_session_detail::kToolResultRefusal)));
}

AgentTask<std::string> ClaudeAgentSession::send_control_request(ControlRequest request) {
  auto claude_request = claude_session_detail::to_claude_request(request);
  // A request that cannot be translated ends here and leaves no pending record.
  if (!claude_request.has_value()) co_return fail(std::move(claude_request).error());
  // No id is given, so the sender makes one; it is returned for the caller to match the answer.
  co_return claude_session_detail::send_recorded(parts_.app, handle(), *claude_request, std::nullopt);
}

AgentTask<std::string> ClaudeAgentSession::send_control_request_with_id(ControlRequest request,
                                                                        std::string request_id) {
  auto claude_request = claude_session_detail::to_claude_request(request);
  if (!claude_request.has_value()) co_return fail(std::move(claude_request).error());
  co_return claude_session_detail::send_recorded(parts_.app, handle(), *claude_request, request_id);
}

AgentTask<> ClaudeAgentSession::apply_mode(SessionMode mode) {
  // Unlike a mode that arrives as text, a SessionMode has a mapping for each value, so no
  // translation error is possible. kAutoAccept, for example, goes out as "acceptEdits".
  const ClaudeControlRequest request = claude_control_request::SetPermissionMode{claude_session_detail::claude_mode_for(mode)};
  auto sent = claude_session_detail::send_recorded(parts_.app, handle(), request, std::nullopt);
  if (!sent.has_value()) co_return fail(std::move(sent).error());
  co_return Result<void, AgentError>{};
}

AgentTask<> ClaudeAgentSession::interrupt() {
  const ClaudeControlRequest request = claude_control_request::Interrupt{};
  // Success means the interrupt was queued, not that Claude has stopped. The new id is dropped
  // here; the answer is matched through the pending record.
  auto sent = claude_session_detail::send_recorded(parts_.app, handle(), request, std::nullopt);
  if (!sent.has_value()) co_return fail(std::move(sent).error());
  co_return Result<void, AgentError>{};
}

AgentTask<> ClaudeAgentSession::send_prompt_before_deadline(std::string prompt, std::int64_t deadline_unix_ms) {
  co_return claude_send_prompt_with_deadline(handle(), prompt, deadline_unix_ms);
}

std::optional<Result<DetachedAgentTask<>, AgentError>> ClaudeAgentSession::begin_send_prompt(
    std::string prompt, std::optional<std::int64_t> deadline_unix_ms) {
  // Sending has two steps. Preparing the message happens in this plain call, so its failure is
  // returned at once; the returned task then runs the message and reports the outcome.
  auto pending = write_claude_stdin_message(handle(), prompt, deadline_unix_ms);
  if (!pending.has_value()) {
    return Result<DetachedAgentTask<>, AgentError>(fail(AgentError::send_failed(pending.error().display())));
  }
  return Result<DetachedAgentTask<>, AgentError>(claude_session_detail::run_pending_prompt(
      std::make_shared<PendingUserMessage>(std::move(*pending))));
}

Result<DetachedAgentTask<>, AgentError> ClaudeAgentSession::prepare_abort_safe_shutdown() {
  // The references are collected during this call, so the returned task does not use the session
  // object and may finish after it.
  return claude_session_detail::prove_reaped(claude_session_detail::refs_of(parts_));
}

// The same record id the exit monitor passes when it releases the agent, so a release can be
// matched to this process and not to a later one.
std::string ClaudeAgentSession::process_generation() const { return parts_.registration->record_id; }

boost::asio::awaitable<void> ClaudeAgentSession::shutdown() {
  // Bounds the wait for the output's end. The result is discarded, so running into the limit is
  // not an error, and the wait is skipped when the tree could not be proven gone.
  constexpr auto kOutputDrainLimit = std::chrono::seconds(2);
  const bool tree_gone = co_await reap_claude_process(parts_, "process");
  // With the tree gone nothing holds the output pipe open: its end comes at
  // once, and the last events leave before the close returns.
  if (tree_gone && parts_.output_ended) {
    (void)co_await parts_.output_ended->receive(kOutputDrainLimit, sync::OneShotOnTimeout::kKeepOpen);
  }
}

boost::asio::awaitable<bool> reap_claude_process(const ClaudeProcessParts& parts, std::string label) {
  // parts is read only here, before the first wait; from then on the cleanup lives on the shared
  // references alone.
  auto refs = claude_session_detail::refs_of(parts);
  QZ_LOG_INFO(kClaudeProcessTarget, "Shutting down Claude process for session {}", refs->session_id);
  co_return co_await claude_session_detail::run_cleanup(std::move(refs), std::move(label));
}

}  // namespace qz::agents::claude_code
