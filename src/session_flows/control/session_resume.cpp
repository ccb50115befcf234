/*
 * Gives a stopped session its agent back, either as an ordinary resume or as the restore of a
 * handover source. Both refuse orchestration-owned sessions, open a frame of claim and guard,
 * resolve the session's repository and end in sessions::restart_session_agent with different
 * request flags. The restore does more in between: it rejects a session with an active handover
 * run, rebuilds a missing live record from the stored row, checks the status and looks at the
 * registered agent. An agent that still runs is kept, and the restore then only sets the status
 * back to connected. The last function binds both coroutines to their command names.
 */
#include "session_flows/control/session_resume.hpp"

#include <fmt/core.h>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/handover/store/handover_runs.hpp"
#include "ipc/command.hpp"
#include "merge_integration/durable_session_repository.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/handover_restore.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "sessions/session_restart.hpp"
#include "sessions/session_status.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "storage/records/session_updates.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {
namespace session_resume_detail {

constexpr const char* kResumeLogTarget = "quillarbor_lib::commands::session";

// The claim and the lock a resume or restore holds; the lock goes first.
struct ResumeFrame {
  // Reverse destruction order releases the guard before the claim, so the order of these two
  // members matters.
  agents::SessionLifecycleClaim claim;
  worktree::WorktreeLifecycleGuard guard;
};

boost::asio::awaitable<Result<std::optional<ResumeFrame>, std::string>> open_resume(agents::AppState& state,
                                                                                   const std::string& session_id) {
  // The claim comes first, so a session whose claim is refused returns its error without waiting
  // for the worktree lock.
  QZ_CO_TRY(auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, session_id));
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  co_return std::optional<ResumeFrame>(ResumeFrame{std::move(claim), std::move(guard)});
}

// No active handover run names the session as its source. Blocking.
Result<void, std::string> check_no_active_handover(const std::shared_ptr<storage::Database>& database,
                                                   const std::string& session_id) {
  auto checked = git::ensure_handover_source_restorable(*database, session_id);
  if (!checked.has_value()) return fail(checked.error().display());
  return {};
}

// The live record of a stored handover source. Blocking.
Result<agents::LiveSessionRecord, std::string> rebuild_handover_record(
    const std::shared_ptr<storage::Database>& database, const std::string& session_id) {
  // The row is found by scanning the full session list. A failed read and a missing row give
  // different texts, so a caller can tell a database error from an unknown session.
  auto rows = storage::list_session_rows(*database);
  if (!rows.has_value()) return fail(rows.error().display());
  for (const auto& row : *rows) {
    if (row.id == session_id) return sessions::handover_restore_record_from_row(row);
  }
  return fail(std::string("Persisted handover source session not found"));
}

// The session in the live registry, rebuilt from its row when this run no
// longer holds it.
boost::asio::awaitable<Result<void, std::string>> ensure_live_handover_record(agents::AppState& state,
                                                                              const std::string& session_id) {
  // An existing record wins over the stored row, since it may hold state newer than the database.
  // The lock taken in this condition is released before the pool job starts and is taken anew for
  // the insert.
  if (state.live_sessions.lock()->contains(session_id)) co_return Result<void, std::string>{};
  auto rebuild = [database = state.database, session_id] { return rebuild_handover_record(database, session_id); };
  auto joined = co_await rt::run_blocking(std::move(rebuild));
  if (!joined.has_value()) co_return fail("Persisted workspace task failed: " + joined.error().display());
  // Reached once the job itself succeeded; this unwraps the inner result, so a read failure or a
  // missing row returns here and nothing is inserted.
  QZ_CO_TRY(auto record, std::move(*joined));
  state.live_sessions.lock()->insert_or_assign(session_id, std::move(record));
  co_return Result<void, std::string>{};
}

// kNone and kReaped both leave the table without an agent for the session, and the restore goes on
// to a restart for either. kRunning is the one value that changes its path.
enum class RegisteredAgent { kNone, kRunning, kReaped };

// A registered agent that still runs stays; a dead one is taken out and
// reaped (a failed reap is only logged).
boost::asio::awaitable<RegisteredAgent> inspect_registered_agent(agents::AppState& state,
                                                                 const std::string& session_id) {
  // Takes the dead handle out of the table before the wait, so the table's lock is not held during
  // the teardown. The entry is gone even if the teardown fails, which is why a failure is logged
  // and kReaped returned all the same.
  agents::AgentHandle stale;
  {
    auto agents_table = co_await state.live_agents.lock();
    auto found = agents_table->find(session_id);
    if (found == agents_table->end()) co_return RegisteredAgent::kNone;
    if (found->second->is_running()) co_return RegisteredAgent::kRunning;
    stale = std::move(found->second);
    agents_table->erase(found);
  }
  auto teardown = sessions::spawn_agent_teardown_task(session_id, std::move(stale));
  auto reaped = co_await std::move(teardown);
  if (!reaped) QZ_LOG_WARN(kResumeLogTarget, "Could not reap stale session {}: {}", session_id, reaped.error());
  co_return RegisteredAgent::kReaped;
}

// The agent never stopped: the row and the live record say connected again.
boost::asio::awaitable<Result<void, std::string>> confirm_running_source(agents::AppState& state,
                                                                         const std::string& session_id) {
  // The row is written before the live record. If the write fails, the function returns with the
  // record still holding its old status, so memory does not claim a connection that the database
  // never stored.
  auto mark = [database = state.database, session_id]() -> Result<void, std::string> {
    auto written = storage::update_session_lifecycle(*database, session_id, "connected", true);
    if (!written.has_value()) return fail(written.error().display());
    return {};
  };
  auto joined = co_await rt::run_blocking(std::move(mark));
  if (!joined.has_value()) co_return fail(joined.error().display());
  QZ_CO_TRY_VOID(std::move(*joined));
  auto records = state.live_sessions.lock();
  auto found = records->find(session_id);
  // The registry was not locked during the write, so the record may have been removed since. The
  // row already says connected at this point and is not set back.
  if (found == records->end()) co_return fail(std::string("Session disappeared during handover restore"));
  found->second.status = agents::LiveSessionStatus::kConnected;
  co_return Result<void, std::string>{};
}

// Expects the caller to hold the resume frame. The order matters: the handover check comes before
// a record is rebuilt, so a refused session is not added to the registry, and the status check
// follows the rebuild because it reads the live record. For example, a session with a stored row
// but no live record passes the handover check, gets its record inserted, has that record's status
// checked, finds no registered agent and is restarted.
boost::asio::awaitable<Result<void, std::string>> restore_under_frame(shell::ApplicationHandle app,
                                                                      agents::AppState& state,
                                                                      const std::string& session_id,
                                                                      std::optional<std::string> cli_session_id) {
  QZ_CO_TRY_VOID(co_await merge_integration::resolve_durable_session_repository(
      *state.database, state.live_sessions, state.hidden_repository_writers, session_id));
  auto check = [database = state.database, session_id] { return check_no_active_handover(database, session_id); };
  auto checked = co_await rt::run_blocking(std::move(check));
  if (!checked.has_value()) co_return fail(checked.error().display());
  QZ_CO_TRY_VOID(std::move(*checked));
  QZ_CO_TRY_VOID(co_await ensure_live_handover_record(state, session_id));
  {
    // The block ends the registry lock before the agent table is awaited. The status is judged
    // before the agent is inspected, so a refused status leaves a dead agent's entry where it is.
    auto records = state.live_sessions.lock();
    auto found = records->find(session_id);
    if (found == records->end()) co_return fail(std::string("Session not found"));
    const auto status = static_cast<sessions::SessionStatus>(static_cast<int>(found->second.status));
    QZ_CO_TRY_VOID(sessions::check_session_restart_status(status, true));
  }
  // With a running agent nothing is restarted, and the given cli_session_id goes unused.
  if (co_await inspect_registered_agent(state, session_id) == RegisteredAgent::kRunning) {
    co_return co_await confirm_running_source(state, session_id);
  }
  // Unlike the ordinary resume, this request sets handover_restore and exact_resume. The id is
  // copied, not moved, because it is a reference to the caller's string.
  sessions::SessionRestartRequest request{.session_id = session_id,
                                          .cli_session_id = std::move(cli_session_id),
                                          .additional_instructions = std::nullopt,
                                          .handover_restore = true,
                                          .look_up_cli_session_id = true,
                                          .exact_resume = true};
  auto restart = sessions::restart_session_agent(std::move(app), state, std::move(request));
  co_return co_await std::move(restart);
}

}  // namespace session_resume_detail

boost::asio::awaitable<Result<void, std::string>> resume_session_process(shell::ApplicationHandle app,
                                                                         agents::AppState& state,
                                                                         std::string session_id,
                                                                         std::optional<std::string> cli_session_id) {
  using namespace session_resume_detail;
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "resumed"));
  // Never read again, but it must stay a named local: it keeps claim and guard until the restart
  // has been awaited. Ownership is tested before it, so a refused session takes neither.
  QZ_CO_TRY(auto frame, co_await open_resume(state, session_id));
  QZ_CO_TRY_VOID(co_await merge_integration::resolve_durable_session_repository(
      *state.database, state.live_sessions, state.hidden_repository_writers, session_id));
  // Both id sources are passed on: the caller's cli_session_id, which may be empty as an optional,
  // and the flag that allows a look-up.
  sessions::SessionRestartRequest request{.session_id = session_id,
                                          .cli_session_id = std::move(cli_session_id),
                                          .additional_instructions = std::nullopt,
                                          .handover_restore = false,
                                          .look_up_cli_session_id = true,
                                          .exact_resume = false};
  auto restart = sessions::restart_session_agent(std::move(app), state, std::move(request));
  co_return co_await std::move(restart);
}

boost::asio::awaitable<Result<void, std::string>> restore_handover_source(shell::ApplicationHandle app,
                                                                          agents::AppState& state,
                                                                          std::string session_id,
                                                                          std::optional<std::string> cli_session_id) {
  using namespace session_resume_detail;
  // The query is used here instead of the refusing helper, which leaves two separate outcomes: a
  // failed look-up returns its own error, and an owned session gets the refusal text for a
  // restore.
  QZ_CO_TRY(const bool owned, co_await sessions::is_orchestration_managed_session(state, session_id));
  if (owned) co_return fail(sessions::orchestration_owned_refusal("restored as a handover source"));
  QZ_CO_TRY(auto frame, co_await open_resume(state, session_id));
  // The inner coroutine takes state and session_id by reference. Both outlast it, as session_id
  // lives in this coroutine until the co_await is done, and so does the frame.
  auto restore = restore_under_frame(std::move(app), state, session_id, std::move(cli_session_id));
  co_return co_await std::move(restore);
}

// The bindings are listed in the parameter order of the two coroutines: app handle, state, session
// id, CLI session id. A parameter added or moved there has to be matched here. Only cliSessionId
// is bound as optional, in line with its std::optional parameter.
std::vector<ipc::CommandBinding> session_resume_commands() {
  const auto state = ipc::state<agents::AppState>("state");
  const auto session_id = ipc::arg<std::string>("sessionId");
  const auto cli_session_id = ipc::optional_arg<std::string>("cliSessionId");
  return {
      ipc::command("resume_session_process", &resume_session_process, ipc::app_handle(), state, session_id,
                   cli_session_id),
      ipc::command("restore_handover_source", &restore_handover_source, ipc::app_handle(), state, session_id,
                   cli_session_id),
  };
}

}  // namespace qz::session_flows
