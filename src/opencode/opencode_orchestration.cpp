/*
 * Sends one prompt through an OpenCode session and turns the way it ends into a result or an error
 * message. Checks that block run on the blocking pool while the coroutine waits. The turn record,
 * the finished flag and the completion slot are shared with the chat listener, which fills the
 * record and answers through the slot; this side waits for that answer and reads the record
 * afterwards. Once the listener is subscribed, each path out drops the subscription before it
 * returns.
 */
#include "opencode/opencode_orchestration.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "agents/acp/opencode_handover.hpp"
#include "agents/acp/opencode_messages.hpp"
#include "agents/acp/opencode_orchestration_progress.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "opencode/orchestration_chat_listener.hpp"
#include "session_flows/create/create_session_request.hpp"
#include "session_flows/prompt/prompt_dispatch.hpp"
#include "session_flows/session_road.hpp"
#include "storage/canonical_path.hpp"
#include "storage/database.hpp"
#include "storage/records/session_lookups.hpp"

namespace qz::opencode {
namespace opencode_orchestration_detail {

namespace acp = agents::acp;

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::opencode";

// The checks that read the file system, on the blocking pool: the request,
// then the workspace key.
Result<std::string, std::string> check_request_and_resolve_workspace(const OpenCodeOrchestrationRequest& request) {
  const std::filesystem::path project(request.project_path);
  // The request is validated first, so the workspace key is worked out only for a path that
  // passed.
  QZ_TRY_VOID(acp::validate_handover_request(request.run_id, project, request.prompt));
  return acp::handover_workspace_key(project);
}

// A path that cannot be made canonical counts as absent; two absent paths
// are equal.
std::optional<std::string> canonical_or_none(std::string_view path) {
  auto canonical = storage::canonicalize_display_path(path);
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

// The checks of a continued session after its live record (copied out of the
// registry) was found to be OpenCode's: stored model and effort, then the
// workspace. Blocking (database and file system).
Result<void, std::string> check_continued_session(storage::Database* database, const std::string& session_id,
                                                  const agents::LiveSessionRecord& live,
                                                  const OpenCodeOrchestrationRequest& request) {
  std::optional<storage::SessionRuntimeConfig> config;
  auto read = storage::get_session_runtime_config(*database, session_id);
  if (!read) return fail(read.error().display());
  config = std::move(*read);
  // The read can succeed and still find no row; without one there is no stored model or effort to
  // compare, so the session cannot be continued.
  if (!config) return fail(std::string(acp::kOpenCodeHandoverNoDurableRow));
  QZ_TRY_VOID(acp::check_persisted_session_value("model", config->model, request.model));
  QZ_TRY_VOID(acp::check_persisted_session_value("reasoning effort", config->reasoning_effort, request.variant));
  // The most specific path wins. A session with project /p and worktree /p/wt but no workspace
  // path is compared as /p/wt, so a request for /p is refused.
  const std::string& effective = live.workspace_path   ? *live.workspace_path
                                 : live.worktree_path ? *live.worktree_path
                                                      : live.project_path;
  if (canonical_or_none(effective) != canonical_or_none(request.project_path)) {
    return fail(std::string("The OpenCode handover session belongs to a different workspace."));
  }
  return {};
}

// The session id and the request are taken by value because the coroutine suspends; road is a
// reference and must outlive the call.
boost::asio::awaitable<Result<void, std::string>> check_live_opencode_session(session_flows::SessionRoad& road,
                                                                             std::string session_id,
                                                                             OpenCodeOrchestrationRequest request) {
  // The record is copied out: the registry's lock is a short blocking one and
  // is never held across the database read.
  std::optional<agents::LiveSessionRecord> live;
  {
    auto sessions = road.live_sessions().lock();
    if (auto found = sessions->find(session_id); found != sessions->end()) live = found->second;
  }
  if (!live) co_return fail(std::string("The OpenCode handover session is no longer available; start a new handover."));
  if (live->agent_id != agents::AgentId::kOpenCode) {
    co_return fail(std::string("The requested handover session is not owned by OpenCode."));
  }
  // The closure carries its own database handle, record and request, so the pool thread reads
  // nothing from the registry or from this frame.
  auto check = [database = road.database(), session_id, record = std::move(*live), request = std::move(request)] {
    return check_continued_session(database.get(), session_id, record, request);
  };
  auto checked = co_await rt::run_blocking(std::move(check));
  // Two results are nested here: the outer one tells whether the blocking call itself went
  // through, the inner one is the check's answer.
  if (!checked) co_return fail(checked.error().display());
  co_return std::move(*checked);
}

// Plan wins over auto_accept: agent "plan" with auto_accept true still gives kPlan.
agents::PermissionMode turn_mode(const OpenCodeOrchestrationRequest& request, bool read_only) {
  if (read_only || request.agent == std::optional<std::string>("plan")) return agents::PermissionMode::kPlan;
  return request.auto_accept.value_or(true) ? agents::PermissionMode::kAutoAccept : agents::PermissionMode::kNormal;
}

// The handle is a by-value parameter, so the coroutine's frame keeps the agent alive even when the
// rollback has stopped waiting for it.
boost::asio::awaitable<void> shut_down_agent(agents::AgentHandle handle) {
  if (handle) co_await handle->shutdown();
}

// Takes a fresh session apart after its turn did not succeed. Never fails;
// its troubles are logged.
boost::asio::awaitable<void> roll_back_fresh_handover_session(session_flows::SessionRoad& road, std::string session_id,
                                                              std::chrono::steady_clock::duration shutdown_wait) {
  // The handle is moved out and its entry erased under the table lock, but the shutdown is awaited
  // after the lock is released. A slow agent then holds up no other user of the table, and later
  // lookups do not find an agent that is being stopped.
  agents::AgentHandle handle;
  {
    auto agents_table = co_await road.live_agents().lock();
    if (auto found = agents_table->find(session_id); found != agents_table->end()) {
      handle = std::move(found->second);
      agents_table->erase(found);
    }
  }
  if (handle) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto stopping = rt::spawn(executor, shut_down_agent(std::move(handle)));
    // At the deadline only the waiting ends; the shutdown goes on by itself and the cleanup below
    // proceeds.
    auto stopped = co_await stopping.join_with_deadline(shutdown_wait, sync::OnDeadline::kLeaveRunning);
    if (!stopped) {
      QZ_LOG_WARN(kLogTarget, "[opencode {}] fresh-session rollback shutdown is still pending", session_id);
    }
  }
  // Runs whether or not an agent was found or has stopped, so a hanging agent cannot keep the
  // session's records in place.
  auto removed =
      co_await road.remove_provisional_session(session_id, std::nullopt, std::nullopt, false);
  if (!removed) {
    QZ_LOG_WARN(kLogTarget, "[opencode {}] fresh-session rollback DB cleanup failed: {}", session_id, removed.error());
  }
}

// Cancels the timed-out turn through the agent: nothing when it was
// cancelled, else why not.
boost::asio::awaitable<std::optional<std::string>> cancel_timed_out_turn(session_flows::SessionRoad& road,
                                                                        std::string session_id,
                                                                        std::chrono::steady_clock::duration deadline) {
  // Only the making of the cancel task happens under the table lock; it runs after the release. It
  // stays empty when the session has no agent or the agent offers no detached interrupt.
  std::optional<agents::DetachedAgentTask<>> cancel;
  {
    auto agents_table = co_await road.live_agents().lock();
    if (auto found = agents_table->find(session_id); found != agents_table->end() && found->second) {
      cancel = found->second->interrupt_detached();
    }
  }
  if (!cancel) co_return std::string("OpenCode session disappeared or cannot detach timeout cancellation.");
  auto executor = co_await boost::asio::this_coro::executor;
  auto cancelling = rt::spawn(executor, std::move(*cancel));
  // Unlike the rollback's shutdown, a cancellation that overruns is aborted, since the caller goes
  // on to report the failure and has no use for a late one.
  auto cancelled = co_await cancelling.join_with_deadline(deadline, sync::OnDeadline::kAbort);
  // Three layers are unwrapped in turn: the deadline was missed, the spawned task failed, or the
  // agent itself answered with an error.
  if (!cancelled) co_return std::string("OpenCode timeout cancellation request did not complete in time.");
  if (!cancelled->has_value()) co_return cancelled->error().display();
  if (!(*cancelled)->has_value()) co_return (*cancelled)->error().display();
  co_return std::nullopt;
}

// Fractions of a second are cut off: 3600 s reads "3600s" and 1500 ms reads "1s".
std::string safety_limit_text(std::chrono::steady_clock::duration limit) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace opencode_orchestration_detail

// road and teams are held by reference across each suspension, so both must outlive the returned
// awaitable.
boost::asio::awaitable<Result<OpenCodeOrchestrationResult, std::string>> run_opencode_orchestration_turn(
    shell::ApplicationHandle app, session_flows::SessionRoad& road, team::TeamRegistry& teams,
    OpenCodeOrchestrationRequest request, OpenCodeOrchestrationTimings timings) {
  using namespace opencode_orchestration_detail;

  // The request is copied rather than moved because the rest of the turn still reads it.
  auto resolve = [request] { return check_request_and_resolve_workspace(request); };
  auto resolved = co_await rt::run_blocking(std::move(resolve));
  if (!resolved) co_return fail(resolved.error().display());
  if (!resolved->has_value()) co_return fail(std::move(*resolved).error());
  const std::string workspace = std::move(**resolved);

  const bool read_only = request.read_only.value_or(false);
  // Only a named agent other than "plan" conflicts. With no agent given the request passes, and
  // turn_mode makes it a plan turn.
  if (read_only && request.agent && *request.agent != "plan") {
    co_return fail(std::string("Read-only OpenCode handovers must use the plan agent."));
  }
  // Claimed before a session is created or looked up, so a refused claim leaves nothing to undo.
  auto claimed = acp::opencode_handover_registry()->claim(request.run_id, workspace);
  if (!claimed) co_return fail(std::move(claimed).error());
  // Kept as a local so that it also spans the cancellation and rollback below; letting it go
  // sooner would admit another run to the workspace while this one is still being taken apart.
  const acp::OpenCodeHandoverClaim claim = std::move(*claimed);

  // The session: fresh, or the caller's live one.
  const bool fresh = !request.session_id.has_value();
  std::string session_id;
  if (fresh) {
    session_flows::CreateSessionRequest creation;
    // The fresh session is opened at the claimed workspace key, not at the path as the caller
    // spelled it.
    creation.project_path = workspace;
    creation.name = acp::handover_session_name(request.run_id);
    creation.agent_id = agents::AgentId::kOpenCode;
    creation.model = request.model;
    creation.effort = request.variant;
    creation.isolation = "shared";
    creation.requested_session_id = ids::new_uuid_v4();
    auto created = co_await road.start_new_session(app, std::move(creation));
    if (!created) co_return fail(std::move(created).error());
    session_id = created->id;
  } else {
    session_id = *request.session_id;
    // A failure returns at once with no rollback: the session is the caller's and has not been
    // changed yet.
    QZ_CO_TRY_VOID(co_await check_live_opencode_session(road, session_id, request));
  }

  // The mode is set before the prompt goes out; otherwise a continued session would run the turn
  // under whatever mode it was left in.
  auto applied =
      co_await road.set_session_mode(session_id, turn_mode(request, read_only), std::nullopt);
  if (!applied) {
    if (fresh) co_await roll_back_fresh_handover_session(road, session_id, timings.rollback_shutdown_wait);
    co_return fail(std::move(applied).error());
  }
  // Sent before the listener is subscribed, so "started" comes ahead of the progress the listener
  // tells.
  acp::emit_orchestration_progress(
      app, acp::OpenCodeOrchestrationProgress{request.run_id, "started",
                                              "OpenCode ACP is continuing the handover in an interactive session.",
                                              session_id, std::nullopt});

  auto turn = std::make_shared<sync::PoisonMutex<acp::OpenCodeTurnState>>();
  // Settles who reports the end. The listener and this coroutine both go through this flag, and
  // the one that turns it true emits "finished".
  auto finished_emitted = std::make_shared<std::atomic<bool>>(false);
  auto [sender, completion] = sync::make_one_shot_channel<OpenCodeTurnCompletion>();
  // The only sender goes into the slot, and the slot is moved into the listener. This side keeps
  // none, so a listener that goes away unanswered can show up below as kClosed instead of using up
  // the whole turn limit.
  auto completion_slot = std::make_shared<OpenCodeCompletionSlot>(std::move(sender));
  // Subscribed before the prompt is sent: chat events may arrive while the dispatch is still
  // running, and a turn that ended that early would otherwise leave the wait below without an
  // answer.
  shell::EventSubscription subscription =
      app.listen("opencode-chat-" + session_id,
                 orchestration_chat_listener({app, request.run_id, session_id, turn, finished_emitted,
                                              std::move(completion_slot)}));

  session_flows::SessionPromptRequest prompt{session_id, request.prompt, std::nullopt, true};
  auto sent = co_await road.send_session_prompt(teams, std::move(prompt));
  if (!sent) {
    // The listener is silenced first, and the event goes through the shared flag because a chat
    // event may already have reported the end during the dispatch.
    subscription.reset();
    acp::emit_finished_once(*finished_emitted, app,
                            acp::OpenCodeOrchestrationProgress{
                                request.run_id, "finished",
                                fmt::format("OpenCode orchestration could not start: {}", sent.error()), session_id,
                                std::nullopt});
    if (fresh) co_await roll_back_fresh_handover_session(road, session_id, timings.rollback_shutdown_wait);
    co_return fail(std::move(sent).error());
  }

  // kKeepOpen leaves the channel usable after a timeout, which the second receive after the
  // cancellation depends on.
  auto outcome = co_await completion->receive(timings.turn_limit, sync::OneShotOnTimeout::kKeepOpen);
  if (outcome.kind == sync::OneShotWait::kAnswered) {
    subscription.reset();
    // No "finished" is emitted on this path: the listener tells its progress before it sends the
    // outcome.
    if (!outcome.value->has_value()) {
      if (fresh) co_await roll_back_fresh_handover_session(road, session_id, timings.rollback_shutdown_wait);
      co_return fail(std::move(*outcome.value).error());
    }
    // The completion carries only success or a failure text; output, cost and token counts come
    // from the record the listener built up. They are copied into the result while the lock is
    // held.
    auto finished_turn = turn->lock();
    if (!finished_turn) co_return fail(std::string(acp::kOpenCodeHandoverResultUnavailable));
    const acp::OpenCodeTurnState& done = **finished_turn;
    co_return OpenCodeOrchestrationResult{request.run_id, session_id,        done.output,
                                          done.cost_usd,  done.input_tokens, done.output_tokens};
  }
  // Nobody answered, so this side reports the end itself unless the listener already has.
  if (outcome.kind == sync::OneShotWait::kClosed) {
    subscription.reset();
    const std::string message = "OpenCode orchestration completion channel closed unexpectedly.";
    acp::emit_finished_once(*finished_emitted, app,
                            acp::OpenCodeOrchestrationProgress{request.run_id, "finished", message, session_id,
                                                               std::nullopt});
    if (fresh) co_await roll_back_fresh_handover_session(road, session_id, timings.rollback_shutdown_wait);
    co_return fail(message);
  }

  // Out of time: this side claims the "finished" event first, so that the
  // cancelled turn's own end is not reported as the run's.
  const bool reports_end = !finished_emitted->exchange(true);
  auto cancel_error = co_await cancel_timed_out_turn(road, session_id, timings.cancel_deadline);
  (void)co_await completion->receive(timings.cancel_grace);
  // The subscription lasts through the grace wait so that the listener can still take in the
  // cancelled turn's last events. The answer to that wait is dropped, because the call fails
  // either way.
  subscription.reset();
  const std::string limit = safety_limit_text(timings.turn_limit);
  std::string message =
      cancel_error
          ? fmt::format("OpenCode orchestration exceeded the {} safety limit; cancellation failed: {}", limit,
                        *cancel_error)
          : fmt::format("OpenCode orchestration exceeded the {} safety limit and was cancelled.", limit);
  // reports_end is false when the listener had reported the end just before the limit was handled.
  // No second event is sent then, yet the call still fails with the time-out message.
  if (reports_end) acp::emit_orchestration_progress_finished(app, request.run_id, session_id, message, std::nullopt);
  if (fresh) co_await roll_back_fresh_handover_session(road, session_id, timings.rollback_shutdown_wait);
  co_return fail(std::move(message));
}

}  // namespace qz::opencode
