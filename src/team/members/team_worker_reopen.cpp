/*
 * Brings a persisted Team worker back, either by keeping its running agent or by starting a new
 * one on its stored conversation. The stored binding to the run is checked first; a live worker
 * then just gets its settings applied again and is returned. Otherwise the old agent is stopped, a
 * lifecycle claim and the worktree lock are held, the row is checked and made an idle live record,
 * and the agent is restarted and marked connected. A failure in that last stage goes through the
 * abandon path, which stops the agent, drops the live record and marks the row errored. Database
 * and file checks run on the blocking pool, and agent requests are begun under the table's lock
 * but awaited after it.
 */
#include "team/members/team_worker_reopen.hpp"

#include <fmt/format.h>

#include "agents/approval/team_worker_gate.hpp"
#include "agents/codex/codex_config_file.hpp"
#include "agents/codex/codex_thread.hpp"
#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/lifecycle_transitions.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "sessions/session_core.hpp"
#include "sessions/stored_session_record.hpp"
#include "sessions/team_worker_restore.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "storage/records/session_updates.hpp"
#include "storage/records/team_runs.hpp"
#include "team/members/team_session_steps_internal.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::team {
namespace team_worker_reopen_detail {

using Reopened = Result<ReopenedTeamWorker, std::string>;

// The row must name this run and the role "worker". Blocking.
Result<void, std::string> check_durable_binding(const std::shared_ptr<storage::Database>& database,
                                                const std::string& session_id, const std::string& run_id) {
  // One text serves three cases: no binding stored, another run, or a role other than "worker".
  const auto refusal = fmt::format("Session {} is not durably bound to Team run {}", session_id, run_id);
  auto binding = storage::get_session_team_role(*database, session_id);
  if (!binding.has_value()) return fail(binding.error().display());
  if (!*binding) return fail(refusal);
  const auto& [bound_run, role] = **binding;
  // Both columns are optional; comparing with a filled optional makes an unset one a mismatch.
  if (bound_run != std::optional<std::string>(run_id) || role != std::optional<std::string>("worker")) {
    return fail(refusal);
  }
  return {};
}

// What a resume finds in the agent registry.
struct FoundAgent {
  // When true, stale stays null; when false, both restore tasks stay empty.
  bool live = false;
  agents::AgentHandle stale;  // a handle without a process, taken out
  // Begun under the table's lock and awaited later by keep_live_worker. Empty here is tolerated,
  // whereas an empty policy_restore is a failure.
  std::optional<agents::DetachedAgentTask<>> multi_agent_restore;
  std::optional<agents::DetachedAgentTask<>> policy_restore;
};

// Decides between live and stale under a single hold of the table, so the state cannot change
// between the test and the removal.
boost::asio::awaitable<FoundAgent> look_up_worker_agent(sessions::SessionCore& core, const TeamWorkerReopen& request) {
  FoundAgent found;
  auto agents_table = co_await core.live_agents().lock();
  auto entry = agents_table->find(request.session_id);
  if (entry == agents_table->end()) co_return found;
  if (entry->second->is_running()) {
    found.live = true;
    // These two calls just begin the requests; waiting for the agent's answer here would hold up
    // the other users of the table.
    found.multi_agent_restore = entry->second->set_codex_multi_agent_detached(request.native_multi_agent);
    found.policy_restore = entry->second->set_codex_policy_detached(request.codex_policy);
    co_return found;
  }
  // A stopped agent's entry is removed at once, and its handle goes to the caller, which has to
  // stop it.
  found.stale = std::move(entry->second);
  agents_table->erase(entry);
  co_return found;
}

// A running worker keeps its agent: its switch and policy applied again,
// nothing durable written.
boost::asio::awaitable<Reopened> keep_live_worker(sessions::SessionCore& core, const std::string& session_id,
                                                  FoundAgent found) {
  if (found.multi_agent_restore) {
    auto restored = co_await std::move(*found.multi_agent_restore);
    if (!restored.has_value()) co_return fail(restored.error().display());
  }
  // Without a policy task the worker is refused, even if the multi-agent switch has already been
  // applied.
  if (!found.policy_restore) co_return fail(fmt::format("Live Team worker {} cannot restore its Codex policy", session_id));
  auto restored = co_await std::move(*found.policy_restore);
  if (!restored.has_value()) co_return fail(restored.error().display());
  // Taken after both waits, so this lock is not held across a suspension. The record may have gone
  // meanwhile, hence the test below.
  auto records = core.live_sessions().lock();
  auto record = records->find(session_id);
  if (record == records->end()) co_return fail(fmt::format("Live Team worker {} has no session row", session_id));
  co_return ReopenedTeamWorker{.worker = agents::to_session_record(session_id, record->second),
                               .conversation_replaced = false};
}

// The worker's stored row and the live record rebuilt from it after the
// workspace check. Blocking.
Result<storage::PersistedSession, std::string> read_worker_row(const std::shared_ptr<storage::Database>& database,
                                                               const std::string& session_id) {
  const auto missing = fmt::format("Persisted Team worker {} was not found", session_id);
  auto rows = storage::list_session_rows(*database);
  if (!rows.has_value()) return fail(rows.error().display());
  // Looks through the listed rows for the id; the list is local, so the match can be moved out of
  // it.
  for (auto& row : *rows) {
    if (row.id == session_id) return std::move(row);
  }
  return fail(missing);
}

agents::LiveSessionRecord worker_record(const sessions::RestoredTeamWorker& restored) {
  const auto& row = restored.row;
  std::optional<std::string> workspace;
  // A row without a worktree path gives a live record without a workspace, even though the check
  // produced one.
  if (row.worktree_path) workspace = restored.workspace;
  auto record = sessions::live_record_from_row(row, agents::AgentId::kCodex, std::move(workspace),
                                              agents::LiveSessionStatus::kIdle);
  record.team_run_bound = true;
  return record;
}

boost::asio::awaitable<Result<void, std::string>> write_worker_status(sessions::SessionCore& core,
                                                                      std::string session_id, std::string status) {
  // The step keeps its own copies of the id and status because it runs on a pool thread.
  team_steps::DatabaseStep step = [session_id, status](storage::Database& database) {
    return storage::update_session_lifecycle(database, session_id, status, true);
  };
  co_return co_await team_steps::run_database_step(*core.database(), std::move(step));
}

// Steps 8 to 14: the row read and checked, then made the idle live record.
// Nothing has been started yet.
boost::asio::awaitable<Result<bool, std::string>> readmit_worker(sessions::SessionCore& core,
                                                                 const TeamWorkerReopen& request,
                                                                 std::optional<std::string>& expected) {
  auto read = [database = core.database(), id = request.session_id] { return read_worker_row(database, id); };
  auto read_joined = co_await rt::run_blocking(std::move(read));
  if (!read_joined.has_value()) co_return fail(read_joined.error().display());
  QZ_CO_TRY(auto row, std::move(*read_joined));
  // Must run before the row is moved into the workspace check. A rebuild, or a missing or blank
  // stored id, leaves expected empty.
  if (!request.rebuild && row.cli_session_id && !is_blank(*row.cli_session_id)) expected = row.cli_session_id;

  // True means no earlier conversation can be continued. No expected id gives true, an id with a
  // rollout on disk gives false, and an id whose rollout is missing gives true although expected
  // stays set.
  bool fresh = true;
  if (expected) {
    auto search = [thread = *expected] { return agents::codex::codex_rollout_exists(thread, agents::codex::codex_home_dir()); };
    auto found = co_await rt::run_blocking(std::move(search));
    // A search that fails ends the reopening; counting it as "not found" would report a
    // conversation as replaced without knowing.
    if (!found.has_value()) co_return fail("Codex rollout preflight failed: " + found.error().display());
    fresh = !*found;
  }

  // The row moves into the job together with copies of both paths; the live record is later built
  // from the row in the check's result.
  auto check = [row = std::move(row), project = request.run_project_path, workspace = request.run_workspace_path] {
    return sessions::check_persisted_team_worker(row, project, workspace);
  };
  auto checked = co_await rt::run_blocking(std::move(check));
  if (!checked.has_value()) co_return fail("Persisted Team workspace task failed: " + checked.error().display());
  QZ_CO_TRY(auto restored, std::move(*checked));

  // The stored status goes first, so a failed write leaves the live table untouched.
  auto idle = write_worker_status(core, request.session_id, "idle");
  QZ_CO_TRY_VOID(co_await std::move(idle));
  // Replaces any live record left under this id; the lock lasts for this statement alone.
  core.live_sessions().lock()->insert_or_assign(request.session_id, worker_record(restored));
  {
    // Both branches are needed: a mark left from an earlier start of this session has to go when
    // the request turns the switch off.
    auto multi_agent = core.codex_multi_agent_sessions().lock();
    if (request.native_multi_agent) {
      multi_agent->insert(request.session_id);
    } else {
      multi_agent->erase(request.session_id);
    }
  }
  co_return fresh;
}

// Steps 15 to 20: the agent started again and settled. The caller abandons
// the worker on a failure.
boost::asio::awaitable<Reopened> restart_worker(shell::ApplicationHandle app, sessions::SessionCore& core,
                                                const TeamWorkerReopen& request,
                                                const std::optional<std::string>& expected, bool fresh) {
  const std::string& id = request.session_id;
  // With exact_resume off, the agent may come up on another conversation, which the comparison
  // below detects. A rebuild also turns off the look-up, so the old conversation is not picked up
  // again as a fallback.
  team_steps::TeamRestart restart{.session_id = id,
                                  .conversation = expected,
                                  .contract = request.standing_contract,
                                  .exact_resume = false,
                                  .look_up_conversation = !request.rebuild};
  auto restarted = co_await team_steps::restart_team_session(std::move(app), core, std::move(restart));
  QZ_CO_TRY_VOID(std::move(restarted));

  QZ_CO_TRY(auto observed, co_await team_steps::durable_conversation_id(core, id));
  // With a rollout found for "abc", an observed " abc " counts as the same conversation, while
  // "xyz" or no id at all counts as replaced. A rebuild gives true through fresh.
  const bool replaced = fresh || !expected || !observed ||
                        trim_white_space(*expected) != trim_white_space(*observed);

  // Declared outside the block so that the task begun under the lock can be awaited once the lock
  // is gone.
  std::optional<agents::DetachedAgentTask<>> policy_restore;
  {
    auto agents_table = co_await core.live_agents().lock();
    if (auto entry = agents_table->find(id); entry != agents_table->end()) {
      policy_restore = entry->second->set_codex_policy_detached(request.codex_policy);
    }
  }
  // Covers both an agent that has left the table since the restart and one that gave no policy
  // task.
  if (!policy_restore) co_return fail(fmt::format("Team worker {} cannot restore its Codex policy", id));
  auto policy = co_await std::move(*policy_restore);
  if (!policy.has_value()) {
    co_return fail(fmt::format("Team worker {} could not restore its Codex policy: {}", id, policy.error().display()));
  }
  // Written once the policy is in force, so a worker that failed earlier is not stored as
  // connected.
  auto connected = write_worker_status(core, id, "connected");
  QZ_CO_TRY_VOID(co_await std::move(connected));
  auto records = core.live_sessions().lock();
  auto record = records->find(id);
  // The idle record was put in before the restart, but other tasks can remove it during the waits
  // above.
  if (record == records->end()) co_return fail(fmt::format("Team worker {} disappeared after resume", id));
  co_return ReopenedTeamWorker{.worker = agents::to_session_record(id, record->second),
                               .conversation_replaced = replaced};
}

}  // namespace team_worker_reopen_detail

// The request is held by value in this frame for the whole flow, which lets the helper coroutines
// keep references to it across their suspensions.
boost::asio::awaitable<Result<ReopenedTeamWorker, std::string>> reopen_persisted_session(shell::ApplicationHandle app,
                                                                                         sessions::SessionCore& core,
                                                                                         TeamWorkerReopen request) {
  using namespace team_worker_reopen_detail;
  const std::string id = request.session_id;
  auto bind = [database = core.database(), id, run = request.team_run_id] {
    return check_durable_binding(database, id, run);
  };
  auto bound = co_await rt::run_blocking(std::move(bind));
  if (!bound.has_value()) co_return fail(bound.error().display());
  QZ_CO_TRY_VOID(std::move(*bound));
  // Follows the durable check, so a session that is not stored as this run's worker is not bound
  // at the gate. The gate is optional.
  if (core.team_worker_gate()) core.team_worker_gate()->bind_worker_session(id, request.team_run_id);

  // Empty until one of two places fills it: a rebuild claims before touching the agent, a resume
  // after finding no live one.
  std::optional<agents::SessionLifecycleClaim> claim;
  agents::AgentHandle previous;
  if (!request.rebuild) {
    auto found = co_await look_up_worker_agent(core, request);
    // A live worker returns here without a claim or the worktree lock, as its agent and stored row
    // stay as they are.
    if (found.live) {
      auto keep = keep_live_worker(core, id, std::move(found));
      co_return co_await std::move(keep);
    }
    previous = std::move(found.stale);
  } else {
    // Claiming first means that a refused claim leaves the current agent in the table. Once
    // claimed, the agent is taken out whether or not it is running.
    QZ_CO_TRY(auto taken, agents::begin_session_lifecycle_transition(core.lifecycle_transitions(), id));
    claim.emplace(std::move(taken));
    previous = co_await team_steps::take_agent_handle(core.live_agents(), id);
  }
  co_await team_steps::stop_team_agent(id, std::move(previous));
  // On a resume the stale agent has been stopped by now, and the claim covers the steps from the
  // worktree lock on.
  if (!claim) {
    QZ_CO_TRY(auto taken, agents::begin_session_lifecycle_transition(core.lifecycle_transitions(), id));
    claim.emplace(std::move(taken));
  }
  // Declared after the claim: released before it on every exit.
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(core.worktree_lifecycle_gate()));

  // Filled by readmit_worker through a reference and read by restart_worker, so it has to live in
  // this frame across both.
  std::optional<std::string> expected;
  auto readmit = readmit_worker(core, request, expected);
  // A failure here returns without the abandon step, because no new agent has been started yet.
  QZ_CO_TRY(const bool fresh, co_await std::move(readmit));
  auto restart = restart_worker(std::move(app), core, request, expected, fresh);
  auto reopened = co_await std::move(restart);
  // Runs while the claim and the worktree lock are still held. The caller gets the restart's
  // error, not one from the clean-up.
  if (!reopened.has_value()) {
    auto abandon = abandon_reopened_team_worker(core, id);
    co_await std::move(abandon);
  }
  co_return reopened;
}

// Also works when parts are already gone: a missing agent gives a null handle, which the stop
// ignores, and erasing an absent record does nothing.
boost::asio::awaitable<void> abandon_reopened_team_worker(sessions::SessionCore& core, std::string session_id) {
  using namespace team_worker_reopen_detail;
  auto handle = co_await team_steps::take_agent_handle(core.live_agents(), session_id);
  co_await team_steps::stop_team_agent(session_id, std::move(handle));
  core.live_sessions().lock()->erase(session_id);
  // Written last, after the agent and live record are gone. Its result is dropped, so a failed
  // write goes unreported to the caller.
  auto errored = write_worker_status(core, session_id, "errored");
  (void)co_await std::move(errored);
}

}  // namespace qz::team
