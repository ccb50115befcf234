/*
 * Prepares a session to lead a Team run in three nested stages. prepare_team_lead takes the claim
 * and the lock; prepare_lead_held makes the checks that can still refuse without an undo and stops
 * the agent; prepare_stopped_lead settles the workspace and restarts the agent. After the stop, a
 * failure travels upward as a RollBack, and prepare_lead_held is the one place that hands it to
 * the undo. A workspace that cannot be isolated is not a failure but a scans-only result with its
 * reason. The untouched copy of the lead's record taken before the stop serves both the snapshot
 * and the undo.
 */
#include "team/run/team_lead_preparation.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/lifecycle_transitions.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/app_error.hpp"
#include "core/kill_point/kill_point.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_containment.hpp"
#include "merge_integration/durable_session_repository.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"
#include "storage/records/session_updates.hpp"
#include "team/admission/team_write_checks.hpp"
#include "team/members/team_session_core.hpp"
#include "team/members/team_session_steps_internal.hpp"
#include "team/restore/team_lead_restore.hpp"
#include "worktree/create/isolated_worktree.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"
#include "worktree/registry/worktree_registry.hpp"

namespace qz::team {
namespace team_lead_preparation_detail {

constexpr std::size_t kQuotedUncommittedPaths = 5;

// The Team worktree as created: its root, branch and base tree.
struct TeamWorktree {
  std::string root;
  std::optional<std::string> branch;
  // Empty when the tree could not be read, which does not fail the creation.
  std::optional<std::string> base_tree;
};

// What the workspace steps decided: the working record (the lead's record
// to restart with) and how the run goes.
struct LeadWorkspace {
  agents::LiveSessionRecord record;
  // Set together with scans_only and never without it.
  std::optional<std::string> fallback_reason = std::nullopt;
  // Names only a worktree created by this preparation; a lead that already lived in a worktree
  // leaves it empty.
  std::optional<std::string> team_worktree = std::nullopt;
  bool scans_only = false;
};

// A failure that is handed to the preparation's undo, with the worktree the
// preparation created when there is one.
struct RollBack {
  std::string message;
  std::optional<std::string> team_worktree;
};

// The lead as it is before the Team: a connected or idle Codex session.
Result<agents::LiveSessionRecord, std::string> admissible_lead(TeamSessionCore core, const std::string& lead_id) {
  // The lock is held while the entry is checked and copied, and ends with the function. The caller
  // works on the copy, which later changes to the registry do not reach.
  auto records = core.sessions.live_sessions().lock();
  auto found = records->find(lead_id);
  if (found == records->end()) return fail(std::string("Team lead session not found."));
  const auto& record = found->second;
  if (record.agent_id != agents::AgentId::kCodex) return fail(std::string("Only a Codex session can become a Team lead."));
  if (record.status != agents::LiveSessionStatus::kConnected && record.status != agents::LiveSessionStatus::kIdle) {
    return fail(std::string("The Team lead must be connected and idle before startup."));
  }
  return record;
}

// The branch of the repository's main worktree; none when the registry
// cannot be read or the main worktree is detached. Blocking.
std::optional<std::string> read_origin_branch(const std::string& project_path) {
  // An unreadable registry only costs the branch name and does not stop the preparation. The first
  // entry is taken as the main worktree, so emptiness is tested before front().
  auto registry = worktree::list_worktree_registry(project_path);
  if (!registry.has_value() || registry->empty()) return std::nullopt;
  return registry->front().branch;
}

Result<TeamWorktree, git::GitOpError> create_team_worktree(const std::string& project_path, const std::string& branch) {
  QZ_TRY(auto entry, worktree::create_isolated_worktree(project_path, branch, std::nullopt));
  // Asked inside the new worktree, where HEAD^{tree} names the tree of the commit it starts from.
  auto base_tree = git::git_stdout_trimmed(entry.path, {"rev-parse", "--verify", "HEAD^{tree}"});
  return TeamWorktree{.root = entry.path, .branch = entry.branch, .base_tree = std::move(base_tree)};
}

// Hands the record back as it came, so the lead restarts in the workspace it already had.
LeadWorkspace scans_only(agents::LiveSessionRecord record, std::string reason) {
  return LeadWorkspace{.record = std::move(record), .fallback_reason = std::move(reason), .scans_only = true};
}

// The Team worktree bound to the lead's row: its isolation, path and branch,
// then its base tree (an already stored one stays).
boost::asio::awaitable<Result<void, std::string>> bind_team_worktree(TeamSessionCore core, const std::string& lead_id,
                                                                     const TeamWorktree& created) {
  // The step captures copies because it runs outside this coroutine, and the view is made inside
  // it so that it points into the captured copy.
  team_steps::DatabaseStep bind = [lead_id, created](storage::Database& database) {
    std::optional<std::string_view> branch;
    if (created.branch) branch = *created.branch;
    return storage::set_session_isolation(database, lead_id, "worktree", created.root, branch);
  };
  auto bound = co_await team_steps::run_database_step(*core.sessions.database(), std::move(bind));
  if (!bound.has_value()) co_return fail("Could not durably bind the Team worktree to its lead: " + bound.error());
  // A separate step after the binding: if it fails, the row already names the worktree, so the
  // caller must roll back and not just report.
  team_steps::DatabaseStep baseline = [lead_id, created](storage::Database& database) {
    std::optional<std::string_view> tree;
    if (created.base_tree) tree = *created.base_tree;
    return storage::set_session_base_tree(database, lead_id, tree);
  };
  auto saved = co_await team_steps::run_database_step(*core.sessions.database(), std::move(baseline));
  if (!saved.has_value()) co_return fail("Could not durably save the Team worktree baseline: " + saved.error());
  co_return Result<void, std::string>{};
}

// Steps 11 to 14 for a lead in the opened checkout: inspect it, create the
// Team worktree, map the project into it and bind it durably; a degraded
// outcome is a scans-only run, a failure a roll-back.
boost::asio::awaitable<Result<LeadWorkspace, RollBack>> move_into_team_worktree(
    TeamSessionCore core, const worktree::WorktreeLifecycleGuard& held, const std::string& lead_id,
    agents::LiveSessionRecord working, const std::string& team_branch) {
  // Copied out first, because the record is moved away on several exits while the path is still
  // needed.
  const std::string project = working.project_path;
  auto inspect = [project] { return team::list_workspace_dirty_entries(project); };
  auto inspected = co_await rt::run_blocking(std::move(inspect));
  // Results from the pool have two layers. The outer one tells whether the task ran at all, and
  // its failure rolls back; the inner one is the answer of git or the check, and its failure only
  // degrades the run to scans-only. The creation below follows the same split.
  if (!inspected.has_value()) {
    co_return fail(RollBack{"Team workspace inspection task failed: " + inspected.error().display(), std::nullopt});
  }
  if (!inspected->has_value()) {
    co_return scans_only(std::move(working), fmt::format("An isolated Team worktree could not be prepared: {} The run "
                                                         "is scans-only.",
                                                         inspected->error()));
  }
  // A new worktree starts from a commit, so edits not yet committed in the opened checkout would
  // be missing from it. A single listed path is enough to keep the run where it is.
  if (!(*inspected)->empty()) co_return scans_only(std::move(working), uncommitted_checkout_reason(**inspected));

  auto create = [project, team_branch] { return create_team_worktree(project, team_branch); };
  auto created_joined = co_await rt::run_blocking(std::move(create));
  if (!created_joined.has_value()) {
    co_return fail(RollBack{"Team worktree task failed: " + created_joined.error().display(), std::nullopt});
  }
  if (!created_joined->has_value()) {
    const auto& error = created_joined->error();
    co_return scans_only(std::move(working), team_worktree_failure_reason(error.message, error.raw));
  }
  // From here on a worktree exists, so each roll-back below carries its root, and the scans-only
  // exit has to reclaim it first.
  const TeamWorktree created = std::move(**created_joined);
  // Marks the stage where the worktree exists but the lead's row does not name it yet.
  core::kill_point("team_start.worktree_created");

  auto map = [project, root = created.root] { return git::check_isolated_checkout_containment(project, root); };
  auto mapped = co_await rt::run_blocking(std::move(map));
  // Here both layers are folded into one text, since a failed task and a failed check need the
  // same answer: take the worktree away again.
  std::optional<std::string> mapping_error;
  if (!mapped.has_value()) {
    mapping_error = "Team workspace path task failed: " + mapped.error().display();
  } else if (!mapped->has_value()) {
    mapping_error = mapped->error();
  }
  if (mapping_error) {
    // Only when the reclaim succeeds may the run go on as scans-only. If it fails, the worktree
    // may still be there, so its root goes to the undo with both errors in the message.
    auto reclaim = reclaim_team_created_worktree(core, held, project, created.root);
    auto reclaimed = co_await std::move(reclaim);
    if (!reclaimed.has_value()) {
      co_return fail(RollBack{fmt::format("The Team checkout could not preserve the opened project path: {}. Initial "
                                          "cleanup failed: {}",
                                          *mapping_error, reclaimed.error()),
                              created.root});
    }
    co_return scans_only(std::move(working), fmt::format("The Team checkout could not preserve the opened project "
                                                         "path: {} The run is scans-only.",
                                                         *mapping_error));
  }
  // The record is changed only once the mapping is known, so the scans-only exits above return it
  // unchanged. workspace_path is the mapped project path and can differ from the worktree's root;
  // project_path keeps the opened project.
  working.isolation = "worktree";
  working.worktree_path = created.root;
  working.workspace_path = (*mapped)->string();
  working.branch = created.branch;
  working.base_tree_sha = created.base_tree;

  auto bind = bind_team_worktree(core, lead_id, created);
  auto bound = co_await std::move(bind);
  if (!bound.has_value()) co_return fail(RollBack{bound.error(), created.root});
  // The project now has the lead's worktree as a workspace of its own.
  co_await project_context::refresh_project_context(core.context_engine, project_context::RefreshTrigger::kImmediate,
                                                    project);
  co_return LeadWorkspace{.record = std::move(working), .team_worktree = created.root};
}

// Steps 8 to 18, after the lead's agent was stopped: every failure is a
// roll-back.
boost::asio::awaitable<Result<PreparedTeamLead, RollBack>> prepare_stopped_lead(
    shell::ApplicationHandle app, TeamSessionCore core, const worktree::WorktreeLifecycleGuard& held,
    const std::string& lead_id, const agents::LiveSessionRecord& pre_team, const std::string& thread,
    const std::string& team_branch, const std::string& contract) {
  auto origin = [project = pre_team.project_path] { return read_origin_branch(project); };
  auto origin_branch = co_await rt::run_blocking(std::move(origin));
  // Only a task that did not run counts as a failure; a branch that could not be read arrives as
  // an empty value and is passed on.
  if (!origin_branch.has_value()) {
    co_return fail(RollBack{"Team origin-branch task failed: " + origin_branch.error().display(), std::nullopt});
  }
  // Changes go into a copy, because pre_team must keep the old workspace and status for the
  // snapshot below and for the caller's undo.
  agents::LiveSessionRecord working = pre_team;
  working.status = agents::LiveSessionStatus::kIdle;
  // The default stands for a lead that already has a worktree: it stays there, with no fallback
  // reason and no worktree to undo. The record is copied because working is moved from below.
  LeadWorkspace workspace{.record = working};
  if (pre_team.isolation != "worktree") {
    auto move = move_into_team_worktree(core, held, lead_id, std::move(working), team_branch);
    auto moved = co_await std::move(move);
    if (!moved.has_value()) co_return fail(std::move(moved.error()));
    workspace = std::move(*moved);
  }
  // Done before the restart, so the registry already shows the new workspace when the agent comes
  // back. The lock lasts for this statement only and is not held across the wait below.
  core.sessions.live_sessions().lock()->insert_or_assign(lead_id, workspace.record);

  team_steps::TeamRestart restart{.session_id = lead_id,
                                  .conversation = thread,
                                  .contract = contract,
                                  .exact_resume = true,
                                  .look_up_conversation = true};
  auto restarted = co_await team_steps::restart_team_session(std::move(app), core.sessions, std::move(restart));
  if (!restarted.has_value()) {
    co_return fail(RollBack{"Team startup could not restart the lead with its standing contract: " + restarted.error(),
                            workspace.team_worktree});
  }
  // Looked up again because the entry may have changed or gone while this coroutine was waiting
  // for the restart.
  std::optional<agents::SessionRecord> lead;
  {
    auto records = core.sessions.live_sessions().lock();
    if (auto found = records->find(lead_id); found != records->end()) {
      lead = agents::to_session_record(lead_id, found->second);
    }
  }
  if (!lead) co_return fail(RollBack{std::string("Team lead disappeared after restart."), workspace.team_worktree});
  co_return PreparedTeamLead{.lead = std::move(*lead),
                             .pre_team = sessions::capture_team_lead_snapshot(pre_team),
                             .fallback_reason = std::move(workspace.fallback_reason),
                             .origin_branch = std::move(*origin_branch),
                             .scans_only = workspace.scans_only,
                             .team_created_worktree = workspace.team_worktree.has_value()};
}

// Steps 3 to 18 under the claim and the lock.
boost::asio::awaitable<Result<PreparedTeamLead, std::string>> prepare_lead_held(
    shell::ApplicationHandle app, TeamSessionCore core, const worktree::WorktreeLifecycleGuard& held,
    const std::string& lead_id, const std::string& team_branch, const std::string& contract) {
  // Comes before the record is copied, so pre_team shows the lead as this step leaves it.
  QZ_CO_TRY_VOID(co_await merge_integration::resolve_durable_session_repository(
      *core.sessions.database(), core.sessions.live_sessions(), core.sessions.hidden_repository_writers(), lead_id));
  QZ_CO_TRY(auto pre_team, admissible_lead(core, lead_id));
  QZ_CO_TRY(auto thread, co_await team_steps::durable_conversation_id(core.sessions, lead_id));
  // Checked while the agent still runs: the restart and the undo both need the thread id, and
  // without it a stopped lead could not be resumed on its conversation.
  if (!thread) {
    co_return fail(std::string(
        "The Codex thread id is not durable yet. Wait for the session to finish connecting and retry."));
  }
  auto handle = co_await team_steps::take_agent_handle(core.sessions.live_agents(), lead_id);
  // An idle lead may lack a process and goes on with an empty handle; for a connected one the
  // registries contradict each other, so it is refused.
  if (!handle && pre_team.status == agents::LiveSessionStatus::kConnected) {
    co_return fail(std::string("The connected Team lead has no live process handle."));
  }
  // The turning point: up to here a refusal simply returns, from here a failure has to go through
  // the undo.
  co_await team_steps::stop_team_agent(lead_id, std::move(handle));
  {
    // Only the live entry turns idle; pre_team keeps the status the lead had before. The block
    // ends the lock before the next wait.
    auto records = core.sessions.live_sessions().lock();
    if (auto found = records->find(lead_id); found != records->end()) {
      found->second.status = agents::LiveSessionStatus::kIdle;
    }
  }
  // pre_team and the thread are passed by reference, so they may be moved into the undo only after
  // this coroutine has finished. app is copied because the undo needs it as well.
  auto prepare = prepare_stopped_lead(app, core, held, lead_id, pre_team, *thread, team_branch, contract);
  auto prepared = co_await std::move(prepare);
  if (prepared.has_value()) co_return std::move(*prepared);
  auto failure = std::move(prepared.error());
  TeamLeadPreparationUndo undo{.lead_session_id = lead_id,
                               .pre_team = std::move(pre_team),
                               .codex_thread_id = std::move(*thread),
                               .team_worktree = std::move(failure.team_worktree)};
  auto rollback =
      rollback_team_lead_preparation(std::move(app), core, held, std::move(failure.message), std::move(undo));
  std::string reported = co_await std::move(rollback);
  // Even a complete undo ends as a failure for the caller, with the text the undo returned.
  co_return fail(std::move(reported));
}

}  // namespace team_lead_preparation_detail

std::string uncommitted_checkout_reason(const std::vector<std::string>& paths) {
  using namespace team_lead_preparation_detail;
  // Seven paths quote the first five and two quote both; the minimum keeps the end iterator inside
  // the list. How many were left out is not said.
  const auto quoted = std::min(paths.size(), kQuotedUncommittedPaths);
  return fmt::format(
      "The opened checkout has uncommitted work ({}); Team runs scans-only there so no changes are left behind.",
      fmt::join(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(quoted), ", "));
}

std::string team_worktree_failure_reason(std::string_view message, std::string_view detail) {
  // Trimmed before the test, so a detail of only blanks does not leave a dangling dash. "Git
  // failed." with " exit 128 " becomes "Git failed.", an em dash and "exit 128".
  const auto trimmed = trim_white_space(detail);
  const std::string explained =
      trimmed.empty() ? std::string(message) : fmt::format("{} \xE2\x80\x94 {}", message, trimmed);
  return fmt::format("An isolated Team worktree could not be prepared: {} The run is scans-only.", explained);
}

boost::asio::awaitable<Result<PreparedTeamLead, std::string>> prepare_team_lead(shell::ApplicationHandle app,
                                                                                TeamSessionCore core,
                                                                                std::string lead_session_id,
                                                                                std::string team_branch,
                                                                                std::string standing_contract) {
  using namespace team_lead_preparation_detail;
  // The claim is taken before the wait for the lock, so a session already in a transition is
  // refused at once instead of after queueing.
  QZ_CO_TRY(auto claim,
            agents::begin_session_lifecycle_transition(core.sessions.lifecycle_transitions(), lead_session_id));
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(core.sessions.worktree_lifecycle_gate()));
  // Leaving, the guard (declared last) is released before the claim.
  auto prepare = prepare_lead_held(std::move(app), core, guard, lead_session_id, team_branch, standing_contract);
  // Awaited here and not handed on, because the inner coroutines hold references to the guard and
  // the strings in this frame, which must live until they finish.
  co_return co_await std::move(prepare);
}

}  // namespace qz::team
