/*
 * Runs a session's prompts one at a time and ends the session. A prompt passes admission, which
 * either starts a turn or queues it; a started turn sends the request and hands the reply to a
 * detached watcher. The watcher closes the turn and starts the next queued prompt, so the queue
 * advances without its callers. Cancel and teardown only empty the queue and notify the agent: the
 * in-flight flag is cleared by whoever closes the turn, and teardown polls it.
 */
#include "agents/acp/acp_turns.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <system_error>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_events.hpp"
#include "agents/acp/acp_turn_outcome.hpp"
#include "agents/acp/opencode_instructions_file.hpp"
#include "agents/agent_process_end.hpp"
#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "storage/records/session_updates.hpp"

namespace qz::agents::acp {

namespace acp_turns_detail {

// The events hold a view of the context's session id, so this must run before the context is moved
// away.
void emit_acp_turn_events(const AcpTurnContext& context, const std::vector<agents::FrontendEvent>& events) {
  for (const auto& event : events) emit_event_for(context.app, context.agent, event);
}

void cancel_turn_permissions(const AcpTurnContext& context) {
  if (context.bridge) context.bridge->cancel_pending_permissions();
}

// The answer of session/prompt: `stopReason` (a string, else "end_turn") and
// `usage`, else `/_meta/usage`; a `usage` that is present but null is no
// usage at all.
AcpTurnResult read_prompt_answer(const json::Value& answer) {
  AcpTurnResult result;
  // An answer that is not an object counts as a normal end without usage, since the result's stop
  // reason defaults to "end_turn".
  if (!answer.is_object()) return result;
  if (const json::Value* reason = answer.find("stopReason"); reason != nullptr && reason->is_string()) {
    result.stop_reason = *reason->as_string();
  }
  const json::Value* usage = answer.find("usage");
  if (usage == nullptr) {
    if (const json::Value* meta = answer.find("_meta"); meta != nullptr && meta->is_object()) usage = meta->find("usage");
  }
  if (usage != nullptr && !usage->is_null()) result.usage = *usage;
  return result;
}

// Suspends the coroutine and leaves the thread free. A cancelled wait leaves as an exception, the
// way use_awaitable reports errors.
boost::asio::awaitable<void> acp_turn_pause(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Takes the context by value because it runs detached: the coroutine frame must own what it uses
// after the starter has returned.
boost::asio::awaitable<void> watch_acp_prompt(AcpTurnContext context, rpc::PendingReply reply) {
  auto answer = co_await reply.wait();
  AcpTurnResult result;
  bool continue_queue = false;
  if (answer) {
    result = read_prompt_answer(*answer);
    QZ_LOG_DEBUG(kAcpTarget, "[acp {}] prompt finished: stopReason={}", context.session_id, result.stop_reason);
    // An early stop such as "max_tokens" still lets the backlog run; only a cancel or a failure
    // drops it.
    continue_queue = result.stop_reason != "cancelled";
  } else {
    const AcpRequestError failure = acp_request_error_from(answer.error());
    const std::string error = display_text(failure);
    QZ_LOG_WARN(kAcpTarget, "[acp {}] prompt failed: {}", context.session_id, error);
    cancel_turn_permissions(context);
    result.failure = "session/prompt failed: " + error;
  }
  // The reader queued every update the agent sent before this answer before
  // it read the answer: once the intake has handled them, the close comes
  // after the turn's last delta and sees its whole text.
  const AcpSharedIntake intake = context.state->lock()->intake;
  // The intake pointer was copied out, so the state lock is not held while this waits. Without an
  // intake the turn closes at once.
  if (intake) co_await intake->caught_up();
  const auto events = finish_acp_turn(context.state, context.agent, context.session_id, result);
  std::optional<std::string> next_prompt;
  {
    // Looking at the queue and clearing the flag must stay in one critical section. Otherwise a
    // prompt admitted in between would see a turn in flight, join the queue and find nobody left
    // to dispatch it.
    auto state = context.state->lock();
    if (continue_queue && !state->queued_prompts.empty()) {
      next_prompt = std::move(state->queued_prompts.front());
      state->queued_prompts.pop_front();
    } else {
      state->queued_prompts.clear();
      state->turn_in_flight = false;
    }
  }
  // Goes out before the next turn starts, so the closing events of one turn precede the next
  // prompt. The lock is already released.
  emit_acp_turn_events(context, events);
  if (!next_prompt) {
    update_live_session_status(context.app, context.session_id, LiveSessionStatus::kIdle);
    co_return;
  }
  QZ_LOG_DEBUG(kAcpTarget, "[acp {}] dispatching queued prompt at turn boundary", context.session_id);
  // Copied because the context is moved into the next turn, while the log line below still needs
  // the id.
  const std::string session_id = context.session_id;
  // Queued prompts have no deadline, as admission refuses to queue one that does. The call returns
  // once the next watcher is spawned, so this one ends instead of waiting through the following
  // turn. On failure the callee has already closed its turn, which leaves only the log line to
  // write.
  auto next = co_await run_acp_prompt_turn(std::move(context), std::move(*next_prompt), std::nullopt);
  if (!next) {
    QZ_LOG_WARN(kAcpTarget, "[acp {}] queued prompt could not be dispatched: {}", session_id, next.error().display());
  }
}

}  // namespace acp_turns_detail

Result<AcpPromptAdmission, AgentError> admit_acp_prompt(AcpSessionState& state, const std::string& prompt,
                                                        bool has_deadline) {
  // Test and set share the caller's lock, so two prompts arriving together get one kRunNow and one
  // kQueued. A deadline does not matter while the session is idle.
  if (!state.turn_in_flight) {
    state.turn_in_flight = true;
    return AcpPromptAdmission::kRunNow;
  }
  if (has_deadline) {
    return fail(AgentError::send_failed("a deadline-bounded ACP dispatch cannot queue behind the turn already in flight"));
  }
  state.queued_prompts.push_back(prompt);
  return AcpPromptAdmission::kQueued;
}

boost::asio::awaitable<Result<void, AgentError>> run_acp_prompt_turn(AcpTurnContext context, std::string prompt,
                                                                     std::optional<std::int64_t> deadline_ms) {
  using namespace acp_turns_detail;
  const std::string acp_session_id = context.state->lock()->acp_session_id;
  // Must come before the request is sent: a reset afterwards could wipe text the agent had already
  // streamed. It also starts the turn's clock.
  begin_acp_turn(context.state);
  update_live_session_status(context.app, context.session_id, LiveSessionStatus::kConnected);
  json::Array blocks;
  blocks.emplace_back(json::Object{{"type", "text"}, {"text", std::move(prompt)}});
  json::Object params{{"sessionId", acp_session_id}, {"prompt", std::move(blocks)}};
  auto pending = context.connection->client()->start_request("session/prompt", std::move(params), deadline_ms);
  // No watcher exists on this path, so the steps it would take at the close are done here.
  if (!pending) {
    const std::string error = display_text(acp_request_error_from(pending.error()));
    cancel_turn_permissions(context);
    AcpTurnResult result;
    result.failure = "session/prompt was not enqueued: " + error;
    const auto events = finish_acp_turn(context.state, context.agent, context.session_id, result);
    {
      // Leaving the flag set would queue all later prompts behind a turn that nobody will end.
      auto state = context.state->lock();
      state->queued_prompts.clear();
      state->turn_in_flight = false;
    }
    update_live_session_status(context.app, context.session_id, LiveSessionStatus::kIdle);
    emit_acp_turn_events(context, events);
    // A missed deadline keeps its own error kind, so the caller can tell it from a refused send.
    if (std::holds_alternative<rpc_request_error::OrchestrationEffectDeadlineExceeded>(pending.error())) {
      co_return fail(AgentError::deadline_exceeded());
    }
    co_return fail(AgentError::send_failed("session/prompt enqueue failed: " + error));
  }
  // Copied first because the next call moves the context, and the order in which arguments are
  // evaluated is not fixed.
  auto executor = context.executor;
  rt::spawn_detached(executor, watch_acp_prompt(std::move(context), std::move(*pending)));
  co_return Result<void, AgentError>();
}

boost::asio::awaitable<Result<void, AgentError>> dispatch_acp_prompt(AcpTurnContext context, ChildSlot child,
                                                                     std::string prompt,
                                                                     std::optional<std::int64_t> deadline_ms) {
  // Checked before admission, so a refusal here neither sets the flag nor touches the queue.
  if (!slot_child_running(child)) co_return fail(AgentError::send_failed("opencode acp process is not running"));
  // The lambda bounds the guard's life: the state lock is released before the co_await below.
  Result<AcpPromptAdmission, AgentError> admitted = [&] {
    auto state = context.state->lock();
    return admit_acp_prompt(*state, prompt, deadline_ms.has_value());
  }();
  if (!admitted) co_return fail(std::move(admitted).error());
  if (*admitted == AcpPromptAdmission::kQueued) {
    QZ_LOG_DEBUG(kAcpTarget, "[acp {}] prompt queued behind the in-flight turn", context.session_id);
    // Success here means accepted, not sent. If the later dispatch fails, this caller is not told.
    co_return Result<void, AgentError>();
  }
  auto turn = co_await run_acp_prompt_turn(std::move(context), std::move(prompt), deadline_ms);
  co_return turn;
}

// The queue is emptied before the agent is notified, so the watcher of the cancelled turn finds
// none of the old backlog. The in-flight flag stays set until that watcher closes the turn. A
// refused notification does not bring the dropped prompts back.
Result<void, AgentError> cancel_acp_turn(AcpPermissionHandler* bridge, const AcpSharedState& state,
                                         AcpConnection& connection) {
  if (bridge != nullptr) bridge->cancel_pending_permissions();
  std::string acp_session_id;
  {
    auto s = state->lock();
    s->queued_prompts.clear();
    acp_session_id = s->acp_session_id;
  }
  auto sent = connection.notify("session/cancel", json::Object{{"sessionId", acp_session_id}});
  if (!sent) return fail(AgentError::send_failed("session/cancel: " + display_text(sent.error())));
  return {};
}

boost::asio::awaitable<Result<void, AgentError>> acp_session_teardown(std::shared_ptr<const AcpTeardownInputs> inputs) {
  using namespace acp_turns_detail;
  // This reference stays valid across the suspensions because the coroutine's own shared pointer
  // keeps the inputs alive.
  const AcpTeardownInputs& in = *inputs;
  QZ_LOG_INFO(kAcpTarget, "[acp] Shutting down session {} (pid {})", in.session_id, in.process.registration->child.pid);
  bool turn_in_flight = false;
  std::string acp_session_id;
  {
    auto state = in.state->lock();
    state->queued_prompts.clear();
    turn_in_flight = state->turn_in_flight;
    acp_session_id = state->acp_session_id;
  }
  // Gives the agent a chance to end the turn itself. The notification's result is dropped, and
  // running out of time is no error: the shutdown goes on either way.
  if (turn_in_flight) {
    (void)in.connection->notify("session/cancel", json::Object{{"sessionId", acp_session_id}});
    const auto until = std::chrono::steady_clock::now() + in.timings.turn_wait;
    while (std::chrono::steady_clock::now() < until) {
      // Takes the lock for one read per round, so the watcher can get in and clear the flag. The
      // default timings allow about 40 rounds, 2000 ms in steps of 50 ms.
      if (!in.state->lock()->turn_in_flight) break;
      co_await acp_turn_pause(in.timings.turn_poll);
    }
  }
  if (in.bridge) in.bridge->cancel_pending_permissions();
  if (in.instructions_file) remove_instructions_file(*in.instructions_file);

  auto executor = co_await boost::asio::this_coro::executor;
  auto cleanup = spawn_detached_cleanup(executor, in.process.child, in.process.registration, in.process.job, "acp",
                                        in.timings.shutdown);
  const bool proven = co_await await_detached_cleanup(std::move(cleanup));
  if (!proven) {
    co_return fail(AgentError::send_failed(
        fmt::format("ACP process group for session {} could not be proven reaped", in.session_id)));
  }
  co_return Result<void, AgentError>();
}

void update_live_session_status(const shell::ApplicationHandle& app, const std::string& session_id,
                                LiveSessionStatus status) {
  auto* state = app.state().try_get<AppState>();
  if (state == nullptr) return;
  {
    // The guard's scope ends before the database write, so other users of the session map do not
    // wait for storage.
    auto sessions = state->live_sessions.lock();
    auto found = sessions->find(session_id);
    if (found == sessions->end()) return;
    const auto current = found->second.status;
    if (current != LiveSessionStatus::kStarting && current != LiveSessionStatus::kConnected &&
        current != LiveSessionStatus::kIdle) {
      return;
    }
    found->second.status = status;
  }
  // The status in memory is already changed here and stays so when the write fails; the caller
  // learns nothing of it.
  if (auto stored = storage::set_session_status(*state->database, session_id, live_session_status_text(status));
      !stored) {
    QZ_LOG_WARN(kAcpTarget, "[acp {}] failed to persist {} status: {}", session_id, live_session_status_text(status),
                stored.error().display());
  }
}

}  // namespace qz::agents::acp
