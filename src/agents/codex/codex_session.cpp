/*
 * Drives one app-server process through its RPC client: it starts and interrupts turns, answers
 * approvals, keeps the session's settings and ends the process tree. Most setters only store a
 * value, and prepare_turn copies the stored values into the parameters of the next turn; plan mode
 * also asks the app-server to switch the thread at once. The thread id, the active turn and the
 * pending approvals live in the shared CodexThreadState, and no turn can start before it has a
 * thread id. Operations that may outlast a call are free coroutines owning copies of the client,
 * state or process handles, never the session itself.
 */
#include "agents/codex/codex_session.hpp"

#include <fmt/format.h>

#include "agents/agent_process_end.hpp"
#include "agents/codex/approvals/codex_approval_withdrawal.hpp"
#include "agents/codex/codex_events.hpp"
#include "agents/codex/codex_request.hpp"
#include "agents/codex/codex_translation.hpp"
#include "agents/codex/codex_turn.hpp"
#include "core/ids/ids.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/white_space.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::agents::codex {

namespace codex_session_detail {

// Handed to interrupt_codex_turn by the control request, the detached interrupt and reset_thread
// alike.
constexpr std::chrono::milliseconds kInterruptLimit{5000};

AgentError session_protocol_error(std::string text) { return AgentError(agent_error::ProtocolError{std::move(text)}); }

// Copies of what ending the tree needs, shared as one immutable block so that the ending coroutine
// does not read the session's own members.
struct CodexProcessRefs {
  boost::asio::any_io_executor executor;
  std::string session_id;
  CodexProcessHandle process;
};

// The clean-up is spawned first and awaited second. The result tells whether the end of the tree
// was proven: prove_codex_reaped turns false into an error, while shutdown ignores it.
boost::asio::awaitable<bool> end_codex_tree(std::shared_ptr<const CodexProcessRefs> refs, std::string label) {
  QZ_LOG_INFO(kCodexSpawnTarget, "[codex] Shutting down session {} (pid {})", refs->session_id,
              refs->process.registration->child.pid);
  auto cleanup = spawn_detached_cleanup(refs->executor, refs->process.child, refs->process.registration,
                                        refs->process.job, std::move(label));
  co_return co_await await_detached_cleanup(std::move(cleanup));
}

// For callers that must know the process group is gone: an unproven end comes back as a send
// failure, not as success.
DetachedAgentTask<> prove_codex_reaped(std::shared_ptr<const CodexProcessRefs> refs) {
  const bool proven = co_await end_codex_tree(refs, "codex");
  if (!proven) {
    co_return fail(AgentError::send_failed(
        fmt::format("Codex process group for session {} could not be proven reaped", refs->session_id)));
  }
  co_return Result<void, AgentError>();
}

// A stopped turn runs no more tools: once the interrupt is out, its open
// approval questions end too (answered "cancel", their cards dismissed).
DetachedAgentTask<> interrupt_thread(shell::ApplicationHandle app, std::string session_id,
                                     std::shared_ptr<CodexThreadState> state, std::shared_ptr<rpc::RpcClient> client) {
  // Both ids are needed to address the interrupt. Either one missing is an error before anything
  // is sent, which is also how a thread with no running turn answers.
  auto thread = state->thread_id();
  if (!thread) co_return fail(session_protocol_error("no thread"));
  auto turn = state->active_turn_id();
  if (!turn) co_return fail(session_protocol_error("no active turn"));
  auto interrupted = co_await interrupt_codex_turn(kInterruptLimit, session_id, *thread, *turn, client);
  // A failed interrupt returns before the withdrawal: the turn may still be running, so its
  // questions stay open and can still be answered.
  if (!interrupted) co_return interrupted;
  (void)withdraw_pending_codex_approvals(app, session_id, *state, *client);
  co_return interrupted;
}

// Needs only the thread state, so the question can be answered without keeping the session.
DetachedAgentTask<bool> idle_answer(std::shared_ptr<CodexThreadState> state) { co_return state->is_thread_idle(); }

// Holds the client and the thread state, not the session, so that a caller
// may let go of the live-agent table while the turn start is answered.
DetachedAgentTask<> run_turn_start(std::shared_ptr<rpc::RpcClient> client, std::shared_ptr<CodexThreadState> state,
                                   json::Value params, std::optional<std::int64_t> deadline_ms) {
  auto sent = co_await send_codex_turn(std::move(client), std::move(params), deadline_ms);
  if (!sent) co_return fail(std::move(sent).error());
  // A successful answer may carry no turn. The state is then left as it is and the start still
  // counts as successful.
  if (*sent) state->adopt_started_turn(std::move(**sent));
  co_return Result<void, AgentError>();
}

// The task shares ownership of the slot, so the write has a valid target even if the session has
// gone by the time the body runs.
DetachedAgentTask<> store_policy(std::shared_ptr<sync::Guarded<settings::CodexSessionPolicy>> slot,
                                 settings::CodexSessionPolicy policy) {
  *slot->lock() = policy;
  co_return Result<void, AgentError>();
}

DetachedAgentTask<> store_flag(std::shared_ptr<sync::Guarded<bool>> slot, bool value) {
  *slot->lock() = value;
  co_return Result<void, AgentError>();
}

}  // namespace codex_session_detail

using namespace codex_session_detail;
namespace fe = agents::frontend_event;

CodexAgentSession::CodexAgentSession(shell::ApplicationHandle app, boost::asio::any_io_executor executor,
                                     std::string session_id, CodexProcessHandle process,
                                     std::shared_ptr<rpc::RpcClient> client,
                                     std::shared_ptr<CodexThreadState> thread_state)
    : app_(std::move(app)),
      executor_(std::move(executor)),
      session_id_(std::move(session_id)),
      process_(std::move(process)),
      client_(std::move(client)),
      thread_state_(std::move(thread_state)) {}

CodexAgentSession::~CodexAgentSession() {
  if (!process_.job || process_.job->leader == 0 || !process_.child) return;
  // Dropping the handle ends the tree; the monitor then sees the child gone
  // (or, should it still run, ends it as an orphan) and settles the record.
  // Only while the child is unreaped: its pid, and so its session id, cannot
  // belong to anyone else then.
  auto slot = process_.child->try_lock();
  if (!slot) {
    // Someone is ending it right now (the monitor or a clean-up); the
    // monitor's orphan branch covers a child that still runs afterwards.
    return;
  }
  // An empty slot means there is no unreaped child left to vouch for the pid, so nothing is
  // signalled. The slot's lock stays held until the destructor returns, which keeps others from
  // taking the child between this check and the signal.
  if (!(*slot)->has_value()) return;
  if (auto signalled = process::signal_session(process_.job->leader, SIGKILL, process_.job->mark);
      !signalled.has_value()) {
    // A destructor has no way to return the error, so the log is the only trace of it.
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] could not terminate owned process tree while dropping session handle: {}",
                process_.registration->child.pid, signalled.error().display());
  }
}

bool CodexAgentSession::is_running() const { return slot_child_running(process_.child); }

Result<DetachedAgentTask<>, AgentError> CodexAgentSession::prepare_turn(std::string prompt,
                                                                         std::optional<std::int64_t> deadline_ms) {
  auto thread = thread_state_->thread_id();
  // Refused before a task exists, so the caller learns of it at once and nothing is sent.
  if (!thread) return fail(session_protocol_error("no thread/started yet"));
  CodexTurnSettings turn;
  // Each lock lasts for its own statement only, so none is held when the request goes out. The
  // values are read one after another, not as one snapshot: a setter running at the same time may
  // show in a later field and not in an earlier one. Changes made after this block wait for the
  // following turn.
  turn.policy = *settings_.codex_policy->lock();
  turn.plan_mode = *settings_.plan_mode.lock();
  turn.native_plan_mode = *settings_.native_plan_mode.lock();
  turn.model = *settings_.model.lock();
  turn.service_tier = *settings_.service_tier.lock();
  turn.reasoning_effort = *settings_.reasoning_effort.lock();
  turn.multi_agent = *settings_.multi_agent->lock();
  auto params = build_turn_start_params(*thread, std::move(prompt), turn);
  return run_turn_start(client_, thread_state_, std::move(params), deadline_ms);
}

// The awaited form of prepare_turn: the settings are read when this body runs, and a missing
// thread ends it before anything is sent.
AgentTask<> CodexAgentSession::start_turn(std::string prompt, std::optional<std::int64_t> deadline_ms) {
  auto prepared = prepare_turn(std::move(prompt), deadline_ms);
  if (!prepared.has_value()) co_return fail(std::move(prepared).error());
  co_return co_await std::move(*prepared);
}

// The optional is always filled here. A missing thread shows up as the error of the inner Result,
// not as an empty optional.
std::optional<Result<DetachedAgentTask<>, AgentError>> CodexAgentSession::begin_send_prompt(
    std::string prompt, std::optional<std::int64_t> deadline_unix_ms) {
  return prepare_turn(std::move(prompt), deadline_unix_ms);
}

AgentTask<> CodexAgentSession::send_prompt(std::string prompt) {
  co_return co_await start_turn(std::move(prompt), std::nullopt);
}

AgentTask<> CodexAgentSession::send_prompt_before_deadline(std::string prompt, std::int64_t deadline_unix_ms) {
  co_return co_await start_turn(std::move(prompt), deadline_unix_ms);
}

AgentTask<> CodexAgentSession::send_tool_result(std::string, bool) {
  co_return fail(AgentError::unsupported(
      AgentId::kCodex,
      "send_tool_result (Codex uses server-initiated approvals \xE2\x80\x94 see approvals::build_response_for)"));
}

// The ids returned here are made locally after the work is done. They are not request ids of the
// app-server and cannot be used to match its replies.
AgentTask<std::string> CodexAgentSession::send_control_request(ControlRequest request) {
  if (std::holds_alternative<control_request::Interrupt>(request)) {
    auto interrupted = co_await interrupt_thread(app_, session_id_, thread_state_, client_);
    if (!interrupted) co_return fail(std::move(interrupted).error());
    co_return "codex-interrupt-" + ids::new_uuid_v4();
  }
  // No request is sent for a model change: the value waits in the settings for the next
  // prepare_turn, and the event reports it right away.
  if (const auto* set_model = std::get_if<control_request::SetModel>(&request)) {
    *settings_.model.lock() = set_model->model;
    emit_codex_session_event(app_, fe::ModelChanged{session_id_, set_model->model, true, std::nullopt});
    co_return "codex-setmodel-" + ids::new_uuid_v4();
  }
  if (std::holds_alternative<control_request::Initialize>(request)) {
    auto found = co_await list_codex_models(session_id_, client_, app_, std::chrono::milliseconds(15'000));
    // Without a default model in the answer, the one found earlier is kept, and the initialization
    // still succeeds. update_collaboration_mode relies on this value when no model was chosen.
    if (found) *settings_.default_model.lock() = std::move(found);
    co_return "codex-init-" + ids::new_uuid_v4();
  }
  co_return fail(AgentError::unsupported(AgentId::kCodex, "set_permission_mode (use CodexSessionPolicy instead)"));
}

AgentTask<> CodexAgentSession::apply_mode(SessionMode) {
  co_return fail(AgentError::unsupported(AgentId::kCodex, "apply_mode (Codex uses orthogonal sandbox + approval policy)"));
}

// Same path as the control request; the generated id is dropped and only success or failure is
// passed on.
AgentTask<> CodexAgentSession::interrupt() {
  auto sent = co_await send_control_request(control_request::Interrupt{});
  if (!sent) co_return fail(std::move(sent).error());
  co_return Result<void, AgentError>();
}

// The coroutine takes its arguments by value, so the task owns its share of the state and the
// client and does not refer back to the session.
std::optional<DetachedAgentTask<>> CodexAgentSession::interrupt_detached() {
  return interrupt_thread(app_, session_id_, thread_state_, client_);
}

std::optional<DetachedAgentTask<bool>> CodexAgentSession::probe_recovery_occupancy() {
  return idle_answer(thread_state_);
}

AgentTask<> CodexAgentSession::set_effort(std::string effort) {
  // An effort that does not normalize is refused before the setting is touched, so the previous
  // one stays in force. What is stored and announced is the normalized form, not the caller's
  // text.
  auto normalized = normalize_reasoning_effort(effort);
  if (!normalized) {
    co_return fail(session_protocol_error(fmt::format("unsupported Codex reasoning effort `{}`", trim_white_space(effort))));
  }
  *settings_.reasoning_effort.lock() = normalized;
  // Nothing is sent: the next turn carries the effort.
  emit_codex_session_event(app_, fe::EffortChanged{session_id_, *normalized, true, std::nullopt});
  co_return Result<void, AgentError>();
}

AgentTask<bool> CodexAgentSession::respond_to_approval(std::string request_id, bool approved,
                                                       std::optional<json::Value> payload) {
  // The whole answer is kept for comparison, payload included. Approving twice with the same
  // payload gives equal records and the second call returns true without sending; approving again
  // with another payload, or declining, is a different decision and fails.
  json::Value record = json::Object{{"decision", approved ? "accept" : "decline"},
                                    {"content", payload ? *payload : json::Value()}};
  // Held until the method returns, across check, reply and record. Without it two identical
  // answers could both pass the check below, and the slower one would find no pending entry and
  // return false instead of true.
  auto answering = co_await thread_state_->approval_answer_lock().lock();
  if (auto delivered = thread_state_->delivered_approval_answer(request_id)) {
    if (*delivered == record) co_return true;
    co_return fail(session_protocol_error(fmt::format("approval {} was already delivered with a different decision", request_id)));
  }
  // Looked up, answered and removed in one step: an interrupt withdrawing
  // the turn's questions at the same moment sends no second reply.
  const auto decision = approved ? CodexApprovalDecision::kApprove : CodexApprovalDecision::kDeny;
  // Three outcomes come back: an empty optional when nothing is pending under this id, an inner
  // error when the reply could not be sent, and success.
  auto answered = thread_state_->answer_pending_server_request(
      request_id, [&](const PendingServerRequest& pending) -> Result<void, std::string> {
        auto reply = build_response_for(pending, decision, payload);
        if (auto sent = client_->respond(reply.id, std::move(reply.result)); !sent) {
          return fail(rpc::display_text(sent.error()));
        }
        return {};
      });
  if (!answered) co_return false;
  if (!answered->has_value()) co_return fail(AgentError::send_failed(std::move(answered->error())));
  // Recorded only after the reply went out, so a failed send is never taken for a delivered answer
  // when the caller tries again.
  thread_state_->record_delivered_approval_answer(request_id, std::move(record));
  co_return true;
}

// Nothing is sent to the app-server; the policy takes effect with the next prepared turn.
AgentTask<> CodexAgentSession::set_codex_policy(settings::CodexSessionPolicy policy) {
  *settings_.codex_policy->lock() = policy;
  co_return Result<void, AgentError>();
}

std::optional<DetachedAgentTask<>> CodexAgentSession::set_codex_policy_detached(settings::CodexSessionPolicy policy) {
  return store_policy(settings_.codex_policy, policy);
}

// False means the thread was not switched natively, for lack of a thread id, of a model, or of a
// successful reply. It is not an error: the callers store it as the native plan mode flag, which
// the next turn carries.
boost::asio::awaitable<bool> CodexAgentSession::update_collaboration_mode(bool enabled) {
  auto thread = thread_state_->thread_id();
  if (!thread) co_return false;
  auto model = *settings_.model.lock();
  // The chosen model comes first, and an empty text counts as not chosen. With model "" and a
  // default of "m1" from the model list, "m1" is sent; with neither present there is nothing to
  // build the mode from.
  if (!model || model->empty()) model = *settings_.default_model.lock();
  if (!model) {
    QZ_LOG_INFO(kCodexSpawnTarget, "[codex {}] plan mode: no concrete model available; using preamble fallback",
                session_id_);
    co_return false;
  }
  auto effort = normalize_reasoning_effort(*settings_.reasoning_effort.lock());
  // Leaving plan mode is sent as a switch too, to "default" and without instructions, because the
  // mode belongs to the thread and would not end by leaving it out.
  auto mode = build_collaboration_mode(enabled ? "plan" : "default", *model, effort,
                                       enabled ? std::optional<std::string>(kPlanModeInstructions) : std::nullopt);
  json::Object params{{"threadId", *thread}, {"collaborationMode", std::move(mode)}};
  auto reply = co_await client_->request("thread/settings/update", std::move(params));
  if (!reply) {
    QZ_LOG_WARN(kCodexSpawnTarget,
                "[codex {}] native collaborationMode update failed ({}); falling back to preamble plan-mode approximation",
                session_id_, rpc::display_text(reply.error()));
    co_return false;
  }
  co_return true;
}

// The wish is stored before the request and the native flag after it, so a turn prepared in
// between sees the new wish with the old flag. Enabled with a good reply stores true, enabled with
// a failed one stores false, and disabled stores false whatever the reply. The event reports the
// wish alone, so a failed native switch does not fail the call.
AgentTask<> CodexAgentSession::set_codex_plan_mode(bool enabled) {
  *settings_.plan_mode.lock() = enabled;
  const bool native = co_await update_collaboration_mode(enabled);
  *settings_.native_plan_mode.lock() = enabled && native;
  emit_codex_session_event(app_, fe::CodexPlanModeChanged{session_id_, enabled});
  co_return Result<void, AgentError>();
}

AgentTask<> CodexAgentSession::set_codex_multi_agent(bool enabled) {
  *settings_.multi_agent->lock() = enabled;
  co_return Result<void, AgentError>();
}

std::optional<DetachedAgentTask<>> CodexAgentSession::set_codex_multi_agent_detached(bool enabled) {
  return store_flag(settings_.multi_agent, enabled);
}

AgentTask<> CodexAgentSession::set_codex_service_tier(std::optional<std::string> tier) {
  // Unlike an effort, a tier that normalizes to nothing is not refused: the absent value is stored
  // and announced. The event comes last because it moves the text away.
  auto normalized = normalize_service_tier(tier);
  *settings_.service_tier.lock() = CodexServiceTier{true, normalized};
  emit_codex_session_event(app_, fe::CodexServiceTierChanged{session_id_, std::move(normalized)});
  co_return Result<void, AgentError>();
}

AgentTask<std::string> CodexAgentSession::reset_thread() {
  // These are the parameters captured for the session's thread. Without them no equal thread could
  // be started, so the reset stops before it disturbs the running turn. The interrupt that follows
  // may fail, for instance because no turn is active, and its result is ignored for that reason.
  auto params = thread_state_->thread_params();
  if (!params) co_return fail(session_protocol_error("no start params captured for this session \xE2\x80\x94 cannot reset thread"));
  (void)co_await interrupt_thread(app_, session_id_, thread_state_, client_);
  // The state still names the old thread here, and both failures below return with that id in
  // place, so the session is not left without a thread.
  auto started = co_await start_codex_thread(session_id_, std::move(*params), client_);
  if (!started) co_return fail(std::move(started).error());
  if (!*started) co_return fail(session_protocol_error("thread/start returned no thread id on reset"));
  const std::string thread = **started;
  thread_state_->set_thread_id(thread);
  // The old turn belongs to the old thread. Left in place, a later interrupt would pair its id
  // with the new thread.
  thread_state_->set_active_turn_id(std::nullopt);
  const bool plan = *settings_.plan_mode.lock();
  bool native = false;
  // The new thread has not been told about plan mode, so the switch is sent again. This has to
  // follow set_thread_id, since update_collaboration_mode addresses whatever thread the state
  // names. With plan mode off nothing is sent and the native flag becomes false.
  if (plan) native = co_await update_collaboration_mode(true);
  *settings_.native_plan_mode.lock() = native;
  // The lambda owns copies of what it uses and runs on the blocking pool, away from the
  // coroutine's executor. Its outcome is ignored: the new thread is already in use, so the reset
  // goes on, and the event follows once the attempt has ended.
  auto persist = [app = app_, session_id = session_id_, thread] { persist_codex_conversation_id(app, session_id, thread); };
  (void)co_await rt::run_blocking(std::move(persist));
  emit_codex_session_event(app_, fe::CliSessionId{session_id_, thread});
  QZ_LOG_INFO(kCodexSpawnTarget, "[codex {}] reset to fresh thread {} (compaction-failure recovery)", session_id_,
              thread);
  co_return thread;
}

AgentTask<json::Value> CodexAgentSession::codex_rpc(std::string method, json::Value params) {
  co_return co_await codex_request_or_unsupported(client_, std::move(method), std::move(params));
}

std::optional<DetachedAgentTask<json::Value>> CodexAgentSession::codex_rpc_detached(std::string method,
                                                                                   json::Value params) {
  // Holds the client, not the session: the session may close meanwhile.
  return codex_request_or_unsupported(client_, std::move(method), std::move(params));
}

// Building the task cannot fail here; an end that could not be proven arrives later, as the error
// of the task itself.
Result<DetachedAgentTask<>, AgentError> CodexAgentSession::prepare_abort_safe_shutdown() {
  return prove_codex_reaped(std::make_shared<const CodexProcessRefs>(CodexProcessRefs{executor_, session_id_, process_}));
}

// Stays the same for the life of the session: the process is set once by the constructor, and
// reset_thread replaces the thread, not the process.
std::string CodexAgentSession::process_generation() const { return process_.registration->record_id; }

// Waits for the clean-up like the abort-safe form but drops its verdict, so a caller that needs
// proof has to use prepare_abort_safe_shutdown.
boost::asio::awaitable<void> CodexAgentSession::shutdown() {
  auto refs = std::make_shared<const CodexProcessRefs>(CodexProcessRefs{executor_, session_id_, process_});
  (void)co_await end_codex_tree(std::move(refs), "codex");
}

}  // namespace qz::agents::codex
