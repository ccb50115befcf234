/*
 * Changes a session's permission mode along one of two paths, chosen by the caller's
 * acknowledgement flag. The plain path stores the mode first, then switches an ACP agent and rolls
 * back on failure, or sends other running agents a control request whose outcome is not awaited.
 * The confirmed path registers a pending record and a waiter under one request id, sends, waits
 * for the answer, and stores the mode only on success. Table locks are confined to short scopes,
 * while the live-agent lock may be held across a send.
 */
#include "session_flows/control/permission_mode_change.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "agents/app_state.hpp"
#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/sync/join_handle.hpp"
#include "session_flows/control/control_request_recording.hpp"
#include "core/sync/one_shot_channel.hpp"
#include "sessions/orchestration_ownership.hpp"

namespace qz::session_flows {
namespace permission_mode_change_detail {

constexpr const char* kSessionTarget = "quillarbor_lib::commands::session";

using ModeAnswer = Result<void, std::string>;

// The router's side of a confirmed change: the reply it answers once; every
// copy shares one sending end, and dropping the last copy unanswered closes
// the channel.
agents::PermissionModeReply permission_mode_reply(sync::OneShotSender<ModeAnswer> sender) {
  auto shared = std::make_shared<sync::OneShotSender<ModeAnswer>>(std::move(sender));
  return [shared](ModeAnswer answer) { shared->send(std::move(answer)); };
}

// Owns the sending end, so the outcome reaches switch_acp_mode through the channel alone; success
// and failure each send exactly one answer.
boost::asio::awaitable<void> run_acp_switch(agents::DetachedAgentTask<> switching, sync::OneShotSender<ModeAnswer> answer) {
  auto switched = co_await std::move(switching);
  if (switched.has_value()) {
    answer.send(ModeAnswer{});
  } else {
    answer.send(fail(switched.error().display()));
  }
}

// Decides how change_plainly applies a mode: these kinds are switched through the agent's own
// call, the others get a set_permission_mode control request.
bool is_acp_agent(agents::AgentId agent) { return agent == agents::AgentId::kOpenCode || agent == agents::AgentId::kGrok; }

// Stores the new mode; the mode to fall back on when an ACP agent refuses
// it (Plan is left for Normal, so a refused switch never stays in Plan).
std::optional<agents::PermissionMode> store_mode(agents::AppState& state, const std::string& session_id,
                                                 agents::PermissionMode mode) {
  auto modes = state.session_modes.lock();
  std::optional<agents::PermissionMode> before;
  if (auto found = modes->find(session_id); found != modes->end()) before = found->second;
  modes->insert_or_assign(session_id, mode);
  // With Plan stored and Normal requested, the fallback is Normal. With Plan requested over Plan
  // it stays Plan, and a session without an entry yields none, which restore_mode turns into an
  // erase.
  if (before == agents::PermissionMode::kPlan && mode != agents::PermissionMode::kPlan) {
    return agents::PermissionMode::kNormal;
  }
  return before;
}

// An empty fallback means there was no entry before the change, so the entry is removed instead of
// a default being written.
void restore_mode(agents::AppState& state, const std::string& session_id, std::optional<agents::PermissionMode> fallback) {
  auto modes = state.session_modes.lock();
  if (fallback) {
    modes->insert_or_assign(session_id, *fallback);
  } else {
    modes->erase(session_id);
  }
}

// Can be called whether or not the router has already taken either entry, since absent ids are
// skipped. `dropped` is declared ahead of the guard because locals are destroyed in reverse order,
// so the guard goes first.
void forget_confirmation(agents::AppState& state, const std::string& request_id) {
  state.pending_control_requests.lock()->erase(request_id);
  agents::PermissionModeReply dropped;  // closes the channel after the lock is released
  auto waiters = state.permission_mode_waiters.lock();
  if (auto found = waiters->find(request_id); found != waiters->end()) {
    dropped = std::move(found->second);
    waiters->erase(found);
  }
}

// The session is compared as well as the id, so a record now belonging to another session counts
// as answered.
bool is_pending_record_of(agents::AppState& state, const std::string& request_id, const std::string& session_id) {
  auto pending = state.pending_control_requests.lock();
  auto found = pending->find(request_id);
  return found != pending->end() && found->second.session_id == session_id;
}

// Looks the record up again under its own lock, because it may have been answered since the caller
// last checked.
void drop_pending_record(agents::AppState& state, const std::string& request_id, const std::string& session_id) {
  auto pending = state.pending_control_requests.lock();
  if (auto found = pending->find(request_id); found != pending->end() && found->second.session_id == session_id) {
    pending->erase(found);
  }
}

// The router removes a plain change's record when the CLI answers; an agent
// that never answers would leave it for ever. Watches the record until it is
// answered, the agent process it was sent to leaves the live-agent table, or
// the limit passes. AppState lives until the process ends.
boost::asio::awaitable<void> expire_unanswered_mode_record(agents::AppState& state, std::string session_id,
                                                           std::string request_id, std::string generation,
                                                           PermissionModeTimings timings) {
  const auto deadline = std::chrono::steady_clock::now() + timings.unanswered_record;
  auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    // Checked first in each round, so an answered request ends the watch without touching the
    // live-agent table.
    if (!is_pending_record_of(state, request_id, session_id)) co_return;
    bool agent_present = false;
    {
      auto live_agents = co_await state.live_agents.lock();
      auto found = live_agents->find(session_id);
      // Comparing generations as well as the session id makes an agent restarted under the same
      // session count as absent: the request went to the earlier process.
      agent_present = found != live_agents->end() && found->second->process_generation() == generation;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!agent_present || now >= deadline) {
      drop_pending_record(state, request_id, session_id);
      QZ_LOG_DEBUG(kSessionTarget, "[set_session_mode] dropped unanswered set_permission_mode {} of session {}",
                   request_id, session_id);
      co_return;
    }
    // Sleeps until the next poll or the deadline, whichever is earlier: with a poll interval of 5
    // s and 2 s left, it wakes after 2 s. No lock is held during the wait.
    boost::asio::steady_timer timer(executor, std::min(deadline, now + timings.agent_presence_poll));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Runs the ACP switch as a task of its own, so that a silent agent cannot
// hold the change beyond its limit.
boost::asio::awaitable<Result<void, std::string>> switch_acp_mode(agents::DetachedAgentTask<> switching,
                                                                 std::chrono::steady_clock::duration limit) {
  auto channel = sync::make_one_shot_channel<ModeAnswer>();
  auto executor = co_await boost::asio::this_coro::executor;
  auto task = run_acp_switch(std::move(switching), std::move(channel.first));
  // The task is detached and owns the sending end, so this coroutine waits only on the channel and
  // can return at the limit.
  boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task), boost::asio::detached);
  sync::OneShotOutcome<ModeAnswer> outcome = co_await channel.second->receive(limit);
  // An answer may itself be a failure, which is passed on unchanged; every other outcome, a closed
  // channel included, gets the timeout text.
  if (outcome.kind == sync::OneShotWait::kAnswered) co_return std::move(*outcome.value);
  co_return fail(std::string("ACP session mode change timed out"));
}

boost::asio::awaitable<Result<void, std::string>> change_plainly(agents::AppState& state, const std::string& session_id,
                                                                 agents::PermissionMode mode,
                                                                 const PermissionModeTimings& timings) {
  // Stored before the agent is looked up, so a session with no agent still keeps the mode and the
  // call succeeds. Only the ACP branch uses the fallback.
  const auto fallback = store_mode(state, session_id, mode);
  // Held in an optional so that the ACP branch can release the table before this coroutine ends.
  std::optional<agents::LiveAgents::Guard> live_agents(co_await state.live_agents.lock());
  auto found = (*live_agents)->find(session_id);
  if (found == (*live_agents)->end()) co_return Result<void, std::string>{};
  agents::AgentSession& agent = *found->second;

  if (is_acp_agent(agent.agent_id())) {
    Result<void, std::string> switched;
    if (auto detached = agent.apply_mode_detached(mode)) {
      // Lets other users of the table proceed during the switch. `agent` and `found` must not be
      // used after this, as the entry may go away once the lock is released.
      live_agents.reset();
      switched = co_await switch_acp_mode(std::move(*detached), timings.acp_switch);
    } else {
      // Without a detached form the call runs on the agent itself, so the table has to stay locked
      // until it finishes.
      auto applied = co_await agent.apply_mode(mode);
      if (!applied.has_value()) switched = fail(applied.error().display());
    }
    if (!switched.has_value()) {
      restore_mode(state, session_id, fallback);
      co_return switched;
    }
    // Written again because another change may have replaced the entry while the switch was
    // awaited without the table lock.
    state.session_modes.lock()->insert_or_assign(session_id, mode);
    co_return Result<void, std::string>{};
  }

  // A stopped process is no failure here: the mode is already stored and nothing is sent.
  if (!agent.is_running()) co_return Result<void, std::string>{};
  const std::string cli = std::string(agents::cli_text(mode));
  agents::PendingControlRequest pending{session_id, agents::pending_control::SetPermissionMode{cli}};
  agents::ControlRequest request = agents::control_request::SetPermissionMode{cli};
  std::string request_id = ids::new_request_id();
  auto sent = co_await send_recorded_control_request(state, agent, std::move(request_id), std::move(request),
                                                     std::move(pending));
  // A failed send is only logged. The caller still gets success and the stored mode is kept, as
  // there is no rollback on this branch.
  if (sent.has_value()) {
    QZ_LOG_INFO(kSessionTarget, "[set_session_mode] Sent set_permission_mode={} to CLI", cli);
    // Watches the id returned by the send, which can differ from the one generated above. The
    // generation is read while the table is still locked, so it belongs to the process that took
    // the request.
    auto expiry = expire_unanswered_mode_record(state, session_id, std::move(*sent), agent.process_generation(), timings);
    auto executor = co_await boost::asio::this_coro::executor;
    (void)rt::spawn(executor, std::move(expiry));
  } else {
    QZ_LOG_WARN(kSessionTarget, "[set_session_mode] Failed to send set_permission_mode to CLI: {}", sent.error());
  }
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> change_with_confirmation(agents::AppState& state,
                                                                           const std::string& session_id,
                                                                           agents::PermissionMode mode,
                                                                           const PermissionModeTimings& timings) {
  // The confirmed change names its request itself, with a plain random UUID;
  // the CLI echoes whatever id it is given.
  const std::string request_id = ids::new_uuid_v4();
  auto channel = sync::make_one_shot_channel<ModeAnswer>();
  {
    // These refusals come before anything is registered, so they can return directly with nothing
    // to clean up.
    auto live_agents = co_await state.live_agents.lock();
    auto found = live_agents->find(session_id);
    if (found == live_agents->end()) co_return fail(std::string("Cannot confirm mode: process is unavailable"));
    QZ_CO_TRY_VOID(require_claude_for_mode_ack(found->second->agent_id()));
  }
  const std::string cli = std::string(agents::cli_text(mode));
  // The record and the waiter both go in before the send, so an answer arriving early finds them.
  state.pending_control_requests.lock()->insert_or_assign(
      request_id, agents::PendingControlRequest{session_id, agents::pending_control::SetPermissionMode{cli}});
  state.permission_mode_waiters.lock()->insert_or_assign(request_id, permission_mode_reply(std::move(channel.first)));

  // Failures are collected here instead of returned inside the block, so that the cleanup below
  // runs for each of them and after the live-agent lock is released.
  Result<void, std::string> sent;
  {
    auto live_agents = co_await state.live_agents.lock();
    // The agent is looked up again because the table was unlocked after the first check; it may
    // have been removed or have stopped in between.
    auto found = live_agents->find(session_id);
    if (found == live_agents->end()) {
      sent = fail(std::string("Cannot confirm mode: Claude process is unavailable"));
    } else if (!found->second->is_running()) {
      sent = fail(std::string("Failed to send set_permission_mode: Send failed: Claude process is not running"));
    } else {
      agents::ControlRequest request = agents::control_request::SetPermissionMode{cli};
      auto queued = co_await found->second->send_control_request_with_id(std::move(request), request_id);
      if (!queued.has_value()) sent = fail("Failed to send set_permission_mode: " + queued.error().display());
    }
  }
  if (!sent.has_value()) {
    forget_confirmation(state, request_id);
    co_return sent;
  }

  // Waits with no table locked, so the answering side can reach the waiter.
  // drop_pending_control_requests can also end this wait by answering with a failure when the
  // session is closed.
  sync::OneShotOutcome<ModeAnswer> outcome = co_await channel.second->receive(timings.acknowledgement);
  Result<void, std::string> confirmed;
  switch (outcome.kind) {
    case sync::OneShotWait::kAnswered:
      // Being answered is not yet success: the value may carry a failure, which the check below
      // handles together with closing and timeout.
      confirmed = std::move(*outcome.value);
      break;
    case sync::OneShotWait::kClosed:
      confirmed = fail(std::string("set_permission_mode acknowledgement channel closed"));
      break;
    case sync::OneShotWait::kTimedOut:
      confirmed = fail(std::string("set_permission_mode timed out waiting for control_response"));
      break;
  }
  if (!confirmed.has_value()) {
    forget_confirmation(state, request_id);
    co_return confirmed;
  }
  // Stored only now, unlike in change_plainly, so a failed confirmation leaves the previous mode
  // in place and needs no rollback.
  state.session_modes.lock()->insert_or_assign(session_id, mode);
  co_return Result<void, std::string>{};
}

}  // namespace permission_mode_change_detail

// Codex is refused here too, although change_plainly sends it the same kind of control request
// without waiting for the outcome.
Result<void, std::string> require_claude_for_mode_ack(agents::AgentId agent) {
  if (agent == agents::AgentId::kClaudeCode) return {};
  return fail(std::string("Correlated permission-mode acknowledgement is only supported for Claude Code"));
}

boost::asio::awaitable<Result<void, std::string>> change_session_permission_mode(
    agents::AppState& state, std::string session_id, agents::PermissionMode mode,
    std::optional<bool> require_control_ack, PermissionModeTimings timings) {
  using namespace permission_mode_change_detail;
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  QZ_LOG_INFO(kSessionTarget, "[set_session_mode] session_id={}, mode={}", session_id, agents::debug_name(mode));
  // An absent flag counts as false, so confirmation happens only when it is asked for explicitly.
  if (require_control_ack.value_or(false)) co_return co_await change_with_confirmation(state, session_id, mode, timings);
  co_return co_await change_plainly(state, session_id, mode, timings);
}

}  // namespace qz::session_flows
