/*
 * Puts a Codex Team lead back into the workspace it had before the Team run, either as a full
 * restore or to undo a preparation that failed halfway. For a loaded lead the agent is stopped
 * first, then the database row is written, then the live record, and the old thread is started
 * again if the lead had been connected. The Team-created worktree is reclaimed last, because the
 * reclaim refuses while a session still names that path. The full restore takes the lifecycle
 * claim and the worktree lock itself, while the preparation rollback works under its caller's
 * guard. Completed steps are not reverted on a failure, so the full restore is written to be
 * repeated.
 */
#include "team/restore/team_lead_restore.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "agents/session_tables/lifecycle_transitions.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "platform/fs/path_identity.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "sessions/session_core.hpp"
#include "sessions/stored_session_record.hpp"
#include "sessions/worktree_ownership.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "storage/records/session_updates.hpp"
#include "team/members/team_session_core.hpp"
#include "team/members/team_session_steps_internal.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"
#include "worktree/removal/removal_entry_points.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::team {
namespace team_lead_restore_detail {

// The view borrows from the argument, so the optional string has to outlive the call that uses the
// view.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The pre-Team workspace columns of the lead's row.
boost::asio::awaitable<Result<void, std::string>> write_workspace_row(TeamSessionCore core, std::string lead_id,
                                                                      std::string isolation,
                                                                      std::optional<std::string> worktree_path,
                                                                      std::optional<std::string> branch,
                                                                      std::optional<std::string> base_tree_sha) {
  // The step owns copies of the column values, so the views made while it runs point at strings
  // that live as long as the step does.
  team_steps::DatabaseStep step = [lead_id, isolation, worktree_path, branch,
                                   base_tree_sha](storage::Database& database) {
    return storage::restore_session_workspace(database, lead_id, isolation, view_of(worktree_path), view_of(branch),
                                              view_of(base_tree_sha));
  };
  auto written = co_await team_steps::run_database_step(*core.sessions.database(), std::move(step));
  if (!written.has_value()) co_return fail("Could not restore the pre-Team workspace: " + written.error());
  co_return Result<void, std::string>{};
}

// Paths are compared in normalised form, so another spelling of the same path still counts as a
// user of the worktree. The registry stays locked for the whole scan.
bool live_record_names(TeamSessionCore core, const std::string& worktree_path) {
  auto records = core.sessions.live_sessions().lock();
  for (const auto& [id, record] : *records) {
    if (record.worktree_path && platform::paths_match_normalized(*record.worktree_path, worktree_path)) return true;
  }
  return false;
}

// Whether the path is still there (a dangling link counts as there).
Result<bool, std::string> path_still_exists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // An absent path may be reported through the error code too, so that one error is let through.
  // Any other error is returned as a failure, since taking it for absence would make the reclaim
  // report success for a directory that may still be there.
  if (error && error != std::errc::no_such_file_or_directory) return fail(error.message());
  return status.type() != std::filesystem::file_type::not_found;
}

// Starts the lead again on the Codex thread it had before the Team run.
boost::asio::awaitable<Result<void, std::string>> restart_pre_team_thread(shell::ApplicationHandle app,
                                                                          TeamSessionCore core, std::string lead_id,
                                                                          std::string thread_id) {
  team_steps::TeamRestart restart{.session_id = std::move(lead_id),
                                  .conversation = std::move(thread_id),
                                  .contract = std::nullopt,
                                  .exact_resume = false,
                                  .look_up_conversation = true};
  auto restarted = co_await team_steps::restart_team_session(std::move(app), core.sessions, std::move(restart));
  if (!restarted.has_value()) {
    // The prefix names the step that failed, because the restore coroutines pass this text on
    // unchanged.
    co_return fail("The pre-Team Codex thread could not be restarted: " + restarted.error());
  }
  co_return Result<void, std::string>{};
}

// The pre-Team record back under the lead's id, idle; then its thread
// again when it was connected. The first failure is the lead restore's.
boost::asio::awaitable<Result<void, std::string>> restore_prepared_lead(shell::ApplicationHandle app,
                                                                        TeamSessionCore core,
                                                                        const TeamLeadPreparationUndo& undo) {
  // These names point into undo, which is itself a reference, so the caller must keep it alive
  // until this coroutine has finished. rollback_team_lead_preparation does so by holding it in its
  // own frame while it waits.
  const std::string& lead_id = undo.lead_session_id;
  const auto& before = undo.pre_team;
  // Taking the handle out first means the registry no longer offers this agent while it is being
  // stopped and the workspace is changed under the lead's id.
  auto handle = co_await team_steps::take_agent_handle(core.sessions.live_agents(), lead_id);
  co_await team_steps::stop_team_agent(lead_id, std::move(handle), team_steps::TeamAgentRole::kLead);
  auto written =
      write_workspace_row(core, lead_id, before.isolation, before.worktree_path, before.branch, before.base_tree_sha);
  // The row goes before the live record, so a failed write returns with the record still
  // describing the Team workspace, as the row does.
  QZ_CO_TRY_VOID(co_await std::move(written));
  {
    agents::LiveSessionRecord restored = before;
    // The agent has just been stopped, so the copy must not keep a connected status from before
    // the run. A restart that follows begins from an idle record.
    restored.status = agents::LiveSessionStatus::kIdle;
    core.sessions.live_sessions().lock()->insert_or_assign(lead_id, std::move(restored));
  }
  // Asks the untouched pre-Team record, as the copy put into the registry is idle in every case.
  if (before.status == agents::LiveSessionStatus::kConnected) {
    auto restarted = restart_pre_team_thread(app, core, lead_id, undo.codex_thread_id);
    QZ_CO_TRY_VOID(co_await std::move(restarted));
  }
  // No lock is held across the restart, so the record may have been dropped in the meantime and
  // has to be looked for again before success is reported.
  if (!core.sessions.live_sessions().lock()->contains(lead_id)) {
    co_return fail(std::string("Team lead disappeared after preparation rollback."));
  }
  co_return Result<void, std::string>{};
}

// Whether the lead already stands in its pre-Team workspace: an earlier
// restore wrote it back and then failed (restarting the thread, reclaiming
// the worktree, or the caller's own last write). Its repetition goes on
// past the marker check, which only an unrestored lead can pass.
bool stands_in_snapshot(std::string_view isolation, const std::optional<std::string>& worktree_path,
                        const std::optional<std::string>& branch, const sessions::TeamLeadWorkspaceSnapshot& snapshot) {
  if (isolation != snapshot.isolation || branch != snapshot.branch) return false;
  // A missing worktree path equals only another missing one. A lead still in a worktree therefore
  // does not count as restored to a snapshot that has none, and the paths are compared only when
  // both exist.
  if (!worktree_path || !snapshot.worktree_path) return !worktree_path && !snapshot.worktree_path;
  return platform::paths_match_normalized(*worktree_path, *snapshot.worktree_path);
}

// The lead's record checked before anything changes.
Result<agents::LiveSessionRecord, std::string> restorable_lead(TeamSessionCore core, const std::string& lead_id) {
  auto records = core.sessions.live_sessions().lock();
  auto found = records->find(lead_id);
  if (found == records->end()) return fail(std::string("Team lead session not found during rollback."));
  if (found->second.agent_id != agents::AgentId::kCodex) {
    return fail(std::string("Only a Codex Team lead can be restored."));
  }
  if (found->second.status == agents::LiveSessionStatus::kClosed) {
    return fail(std::string("A closed Team lead cannot be restored."));
  }
  // Hands out a copy, so the registry lock ends here and is not held over the caller's waits.
  // Later changes to the live entry do not show in it.
  return found->second;
}

// Everything of the restore after the claim and the lock were taken.
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> restore_lead_held(
    shell::ApplicationHandle app, TeamSessionCore core, const worktree::WorktreeLifecycleGuard& held,
    const std::string& lead_id, const sessions::TeamLeadWorkspaceSnapshot& snapshot,
    const std::optional<std::string>& marker) {
  // Everything up to the thread id read only checks, so a refusal there leaves the agent, the row
  // and the live record as they were.
  QZ_CO_TRY(auto lead, restorable_lead(core, lead_id));
  QZ_CO_TRY_VOID(sessions::validate_pre_team_workspace_snapshot(lead.project_path, snapshot, marker));
  // Suppose the marker is "/w/team" and an earlier attempt moved the lead back to "/w/old" before
  // its reclaim failed. The marker check would refuse "/w/old" on each repetition and the worktree
  // could not be reclaimed this way, so a lead already matching the snapshot skips it.
  if (!stands_in_snapshot(lead.isolation, lead.worktree_path, lead.branch, snapshot)) {
    QZ_CO_TRY_VOID(check_team_worktree_marker(lead, marker));
  }
  // The id is required even when the lead was not connected and no restart will follow.
  auto thread = co_await team_steps::durable_conversation_id(core.sessions, lead_id);
  // A failed read counts as no thread: the restore must not guess one.
  if (!thread.has_value() || !*thread) {
    co_return fail(std::string("The durable Codex thread id disappeared before Team rollback."));
  }
  auto handle = co_await team_steps::take_agent_handle(core.sessions.live_agents(), lead_id);
  co_await team_steps::stop_team_agent(lead_id, std::move(handle));
  {
    auto records = core.sessions.live_sessions().lock();
    // The status is set to idle right after the stop, so a failing row write below does not leave
    // a connected record without an agent. A missing record is passed over here and reported after
    // the write.
    if (auto found = records->find(lead_id); found != records->end()) {
      found->second.status = agents::LiveSessionStatus::kIdle;
    }
  }
  auto written = write_workspace_row(core, lead_id, snapshot.isolation, snapshot.worktree_path, snapshot.branch,
                                     snapshot.base_tree_sha);
  QZ_CO_TRY_VOID(co_await std::move(written));
  {
    auto records = core.sessions.live_sessions().lock();
    // The registry was unlocked during the write, so the entry is searched again instead of
    // reusing an old iterator. If it is gone, the row is already restored and a repetition takes
    // the unloaded path.
    auto found = records->find(lead_id);
    if (found == records->end()) co_return fail(std::string("Team lead disappeared during rollback."));
    auto& record = found->second;
    record.isolation = snapshot.isolation;
    record.worktree_path = snapshot.worktree_path;
    // The workspace path is set only in the live record; it is not among the values handed to the
    // row write.
    record.workspace_path = snapshot.workspace_path;
    record.branch = snapshot.branch;
    record.base_tree_sha = snapshot.base_tree_sha;
    record.status = agents::LiveSessionStatus::kIdle;
  }
  if (snapshot.was_connected) {
    auto restarted = restart_pre_team_thread(app, core, lead_id, std::move(**thread));
    QZ_CO_TRY_VOID(co_await std::move(restarted));
  }
  // Row and record name the pre-Team workspace by now, so the lead no longer counts as owner of
  // the marker path. When the restart above fails, the worktree is left in place for a later
  // attempt.
  if (marker) {
    auto reclaim = reclaim_team_created_worktree(core, held, lead.project_path, *marker);
    QZ_CO_TRY_VOID(co_await std::move(reclaim));
  }
  // Read again after the waits, so the result carries what the restart changed in the record and
  // not the idle state written earlier.
  auto records = core.sessions.live_sessions().lock();
  auto found = records->find(lead_id);
  if (found == records->end()) co_return fail(std::string("Team lead disappeared after rollback."));
  co_return agents::to_session_record(lead_id, found->second);
}

// A lead the live registry does not hold (the run that prepared it was
// killed and nothing has opened it since) has no process to stop or to
// restart: its row gets the pre-Team workspace back and the Team-created
// worktree is reclaimed; the session stays unloaded.
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> restore_unloaded_lead(
    TeamSessionCore core, const worktree::WorktreeLifecycleGuard& held, const std::string& lead_id,
    const sessions::TeamLeadWorkspaceSnapshot& snapshot, const std::optional<std::string>& marker) {
  // The listing runs on the blocking pool with its own copies of the database handle and the id.
  // An absent row gives an empty optional, which keeps "no such session" apart from a failed read.
  auto read = [database = core.sessions.database(),
               lead_id]() -> Result<std::optional<storage::PersistedSession>, std::string> {
    auto rows = storage::list_session_rows(*database);
    if (!rows.has_value()) return fail(rows.error().display());
    for (auto& row : *rows) {
      if (row.id == lead_id) return std::optional<storage::PersistedSession>(std::move(row));
    }
    return std::optional<storage::PersistedSession>();
  };
  auto joined = co_await rt::run_blocking(std::move(read));
  // Two results are nested here: the outer one tells whether the pool task ran, the inner one
  // whether the listing succeeded.
  if (!joined.has_value()) co_return fail(joined.error().display());
  QZ_CO_TRY(auto found, std::move(*joined));
  if (!found) co_return fail(std::string("Team lead session not found during rollback."));
  storage::PersistedSession row = std::move(*found);
  if (row.agent_id != "codex") co_return fail(std::string("Only a Codex Team lead can be restored."));
  QZ_CO_TRY_VOID(sessions::validate_pre_team_workspace_snapshot(row.project_path, snapshot, marker));
  // The same rule as check_team_worktree_marker, applied to the stored row because there is no
  // live record to pass to it. A row already matching the snapshot is accepted, so an attempt that
  // failed in the reclaim can be repeated.
  if (marker && !stands_in_snapshot(row.isolation, row.worktree_path, row.branch, snapshot) &&
      !(row.isolation == "worktree" && row.worktree_path &&
        platform::paths_match_normalized(*row.worktree_path, *marker))) {
    co_return fail(std::string(
        "Rollback refused a Team-created worktree marker that does not match the lead's current checkout."));
  }
  auto written = write_workspace_row(core, lead_id, snapshot.isolation, snapshot.worktree_path, snapshot.branch,
                                     snapshot.base_tree_sha);
  QZ_CO_TRY_VOID(co_await std::move(written));
  if (marker) {
    auto reclaim = reclaim_team_created_worktree(core, held, row.project_path, *marker);
    QZ_CO_TRY_VOID(co_await std::move(reclaim));
  }
  // The local row takes the values just written, so the returned record can be built without a
  // second listing. It is not entered in the live registry, and the idle status belongs to the
  // returned copy alone.
  row.isolation = snapshot.isolation;
  row.worktree_path = snapshot.worktree_path;
  row.branch = snapshot.branch;
  row.base_tree_sha = snapshot.base_tree_sha;
  co_return agents::to_session_record(lead_id, sessions::live_record_from_row(row, agents::AgentId::kCodex,
                                                                              snapshot.workspace_path,
                                                                              agents::LiveSessionStatus::kIdle));
}

}  // namespace team_lead_restore_detail

Result<void, std::string> check_team_worktree_marker(const agents::LiveSessionRecord& lead,
                                                     const std::optional<std::string>& marker) {
  // Without a marker the restore reclaims nothing, so there is no path to compare.
  if (!marker) return {};
  // The marker decides which directory is removed later, so it has to be the checkout the lead
  // stands in. Otherwise a wrong marker could lead to the removal of a worktree that has nothing
  // to do with this lead.
  if (lead.isolation == "worktree" && lead.worktree_path &&
      platform::paths_match_normalized(*lead.worktree_path, *marker)) {
    return {};
  }
  return fail(
      std::string("Rollback refused a Team-created worktree marker that does not match the lead's current checkout."));
}

boost::asio::awaitable<Result<void, std::string>> reclaim_team_created_worktree(
    TeamSessionCore core, const worktree::WorktreeLifecycleGuard& held, std::string project_path,
    std::string worktree_path) {
  using namespace team_lead_restore_detail;
  // The guard is the proof that the caller holds the lifecycle lock; the
  // removal below takes only the repository's mutex.
  (void)held;
  // The lead's own record counts as well, so callers must have moved it off this path beforehand.
  // The live registry is asked first, and the stored sessions only when it names no owner.
  bool owned = live_record_names(core, worktree_path);
  if (!owned) {
    auto stored = [database = core.sessions.database(), worktree_path] {
      return sessions::find_persisted_session_for_path(*database, "", worktree_path, false);
    };
    auto joined = co_await rt::run_blocking(std::move(stored));
    // An ownership check that could not be completed ends the reclaim; it is not read as "no
    // owner".
    if (!joined.has_value()) co_return fail("Could not verify Team worktree ownership: " + joined.error().display());
    if (!joined->has_value()) co_return fail("Could not verify Team worktree ownership: " + joined->error());
    owned = **joined;
  }
  if (owned) co_return fail(std::string("The Team-created worktree still has a session owner after lead restoration."));
  auto removal = [project_path, worktree_path] {
    return worktree::remove_worktree_user_confirmed_held(project_path, worktree_path, std::nullopt);
  };
  auto removed = co_await rt::run_blocking(std::move(removal));
  if (!removed.has_value()) co_return fail("Team worktree cleanup task failed: " + removed.error().display());
  const auto outcome = *removed;
  bool gone = outcome == worktree::WorktreeSweepOutcome::kRemoved;
  // A skipped removal counts as done only if the path is really absent. That lets a repetition
  // succeed when the directory has already gone, while a worktree that was skipped but still
  // exists is reported as a failure.
  if (!gone && outcome == worktree::WorktreeSweepOutcome::kSkipped) {
    auto exists = path_still_exists(worktree_path);
    if (!exists.has_value()) co_return fail("Could not verify Team worktree absence: " + exists.error());
    gone = !*exists;
  }
  if (gone) {
    // One workspace of the project went away with the reclaimed worktree.
    co_await project_context::refresh_project_context(core.context_engine, project_context::RefreshTrigger::kImmediate,
                                                      project_path);
    co_return Result<void, std::string>{};
  }
  co_return fail(fmt::format("The Team-created worktree could not be reclaimed safely ({}).",
                             worktree::sweep_outcome_debug_name(outcome)));
}

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> restore_team_lead_session(
    shell::ApplicationHandle app, TeamSessionCore core, std::string lead_session_id,
    sessions::TeamLeadWorkspaceSnapshot snapshot, std::optional<std::string> team_worktree_marker) {
  using namespace team_lead_restore_detail;
  // Claim and guard live in this frame and so cover the whole restore, including each wait in it.
  // If either cannot be had, the function returns before the lead has been looked at.
  QZ_CO_TRY(auto claim,
            agents::begin_session_lifecycle_transition(core.sessions.lifecycle_transitions(), lead_session_id));
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(core.sessions.worktree_lifecycle_gate()));
  // Tested under the claim. If the record still vanishes after this test, restorable_lead reports
  // the session as not found instead of switching to the unloaded path.
  if (!core.sessions.live_sessions().lock()->contains(lead_session_id)) {
    co_return co_await restore_unloaded_lead(core, guard, lead_session_id, snapshot, team_worktree_marker);
  }
  // The guard, id, snapshot and marker are passed by reference, which holds because this frame
  // waits for the inner coroutine to end.
  auto restore = restore_lead_held(std::move(app), core, guard, lead_session_id, snapshot, team_worktree_marker);
  // Leaving, the guard (declared last) is released before the claim.
  co_return co_await std::move(restore);
}

boost::asio::awaitable<std::string> rollback_team_lead_preparation(shell::ApplicationHandle app, TeamSessionCore core,
                                                                   const worktree::WorktreeLifecycleGuard& held,
                                                                   std::string message, TeamLeadPreparationUndo undo) {
  using namespace team_lead_restore_detail;
  // A failed rollback step does not replace the original message. It is collected here and added
  // behind that message.
  std::vector<std::string> failures;
  auto lead = restore_prepared_lead(std::move(app), core, undo);
  auto restored = co_await std::move(lead);
  if (!restored.has_value()) {
    failures.push_back("lead restore failed: " + restored.error());
  } else if (undo.team_worktree) {
    // Reached only when the lead was restored, since after a failed restore its record or row may
    // still name the worktree. At most one of the two failures is therefore collected.
    auto reclaim = reclaim_team_created_worktree(core, held, undo.pre_team.project_path, *undo.team_worktree);
    auto reclaimed = co_await std::move(reclaim);
    if (!reclaimed.has_value()) failures.push_back("Team worktree cleanup failed: " + reclaimed.error());
  }
  if (failures.empty()) co_return message;
  // With the message "Start failed." and a failed cleanup, the result begins "Start failed.
  // Rollback incomplete: Team worktree cleanup failed: " and ends with the reclaim's own text.
  co_return fmt::format("{} Rollback incomplete: {}", message, fmt::join(failures, "; "));
}

}  // namespace qz::team
