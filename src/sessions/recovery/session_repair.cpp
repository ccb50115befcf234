/*
 * Carries out one chosen repair on a stuck session and answers with a sentence about the result.
 * apply_session_repair copies the session's record, run_repair picks the coroutine for the action,
 * and that coroutine checks the present state before it changes anything. Work on the database,
 * the file system and the process records goes through run_recovery_job in lambdas that capture
 * paths and ids by value, while the agent table is awaited in the coroutine itself. A refusal
 * travels back as an ordinary outcome; an error from a job ends the coroutine at QZ_CO_TRY and
 * reaches the caller as a failed Result.
 */
#include "sessions/recovery/session_repair.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agents/app_state.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "git/handover/store/handover_runs.hpp"
#include "platform/process/open_file_holders.hpp"
#include "sessions/recovery/checkout_path_match.hpp"
#include "sessions/recovery/owned_session_processes.hpp"
#include "sessions/recovery/session_git_inspection.hpp"
#include "sessions/recovery/session_recovery_internal.hpp"
#include "storage/database.hpp"
#include "storage/records/merge_integration_ledger.hpp"

namespace qz::sessions {

namespace session_repair_detail {

using namespace session_recovery;
using agents::AppState;
using sessions::SessionRepairAction;

// The value side of RepairResult. A missing index.lock, for instance, gives {false, sentence}
// here, while a database read that fails uses the error side and never becomes an outcome.
struct RepairOutcome {
  bool applied = false;
  std::string detail;
};
using RepairResult = Result<RepairOutcome, std::string>;
using RepairTask = boost::asio::awaitable<RepairResult>;

RepairOutcome not_applied(std::string detail) { return {false, std::move(detail)}; }
RepairOutcome applied(std::string detail) { return {true, std::move(detail)}; }

// The repairs are coroutines started by run_repair, whose locals are gone
// before they run: every text they use is taken by value.
RepairTask interrupt_turn(AppState& state, std::string session_id) {
  // The guard lives until the coroutine returns. The agent reference taken below points into a
  // table entry and is used across the await of interrupt(), so releasing the table earlier could
  // let that entry go while it is in use.
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  if (found == live_agents->end()) {
    co_return not_applied(
        "This session has no CLI process registered, so there is nothing to interrupt. Reopening the session will "
        "start a fresh one.");
  }
  agents::AgentSession& agent = *found->second;
  // An entry can stay in the table after its process has exited, so being found is not enough to
  // be interruptible.
  if (!agent.is_running()) {
    co_return not_applied(
        "This session's CLI process has already exited. Reopening the session will start a fresh one.");
  }
  // A refused interrupt is turned into an unapplied outcome, not an error, so the user sees the
  // agent's reason together with the next thing to try.
  auto interrupted = co_await agent.interrupt();
  if (!interrupted.has_value()) {
    co_return not_applied(fmt::format(
        "The CLI refused the interrupt ({}). Try force-stopping the session from its composer instead.",
        interrupted.error().display()));
  }
  co_return applied(
      "Asked the CLI to abandon the in-flight turn. The session should return to idle within a few seconds.");
}

// Follows the same path as interrupt_turn, with the table held across the await, but adds a check
// of the agent's kind before the thread reset is sent.
RepairTask reset_codex_thread(AppState& state, std::string session_id) {
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  if (found == live_agents->end()) co_return not_applied("This session has no live CLI process.");
  agents::AgentSession& agent = *found->second;
  if (!agent.is_running()) co_return not_applied("This session's CLI process has already exited.");
  // Asked only once the process is known to be running, so an exited session of another agent is
  // told about the exit and not about its kind.
  if (agent.agent_id() != agents::AgentId::kCodex) {
    co_return not_applied("Only Codex sessions have a resettable thread. This session runs a different agent.");
  }
  auto reset = co_await agent.reset_thread();
  if (!reset.has_value()) {
    co_return not_applied(fmt::format("Codex refused the thread reset ({}).", reset.error().display()));
  }
  co_return applied(
      "Started a fresh Codex thread. The previous conversation stays in the transcript; the wedged turn is gone.");
}

// Works in three steps: list the active runs whose source workspace is this checkout, refuse if a
// source session still runs, then complete the listed runs. The second job works on the list from
// the first, so a run that starts owning the workspace in between is not completed.
RepairTask release_handover_ownership(AppState& state, std::string checkout) {
  auto database = state.database;
  // The lambda holds its own copy of the database pointer and of the path, so it does not depend
  // on this coroutine's variables while the job runs.
  auto list = [database, checkout]() -> Result<std::vector<git::HandoverRunRecord>, std::string> {
    auto runs = git::list_active_handover_runs(*database);
    if (!runs.has_value()) return fail(runs.error().display());
    std::vector<git::HandoverRunRecord> owning;
    for (auto& run : *runs) {
      // Paths are compared with same_checkout_path and not as plain strings. The matching record
      // is moved out, which is fine because the listed runs are not read again.
      if (same_checkout_path(run.source_workspace_path, checkout)) owning.push_back(std::move(run));
    }
    return owning;
  };
  QZ_CO_TRY(auto owning, co_await run_recovery_job(std::move(list)));
  if (owning.empty()) {
    co_return not_applied("No handover run currently owns this workspace \xE2\x80\x94 nothing to release.");
  }
  {
    // The block ends the guard before the completing job starts, so the agent table is not held
    // during the database writes.
    auto live_agents = co_await state.live_agents.lock();
    for (const auto& run : owning) {
      auto found = live_agents->find(run.source_session_id);
      // A source session that is absent from the table or has exited does not block the release.
      // One running source blocks the whole repair: with two owning runs and one live source,
      // neither run is completed, because this loop finishes before the first completion.
      if (found != live_agents->end() && found->second->is_running()) {
        co_return not_applied(
            "The handover run's source session still has a live CLI process. Stop that session first \xE2\x80\x94 "
            "releasing ownership under a running process is unsafe.");
      }
    }
  }
  auto complete = [database, owning]() -> Result<std::vector<std::string>, std::string> {
    std::vector<std::string> completed;
    for (const auto& run : owning) {
      auto done = git::complete_handover_run(*database, run.run_id);
      // The first error ends the loop, so later runs in the list are not attempted and the command
      // reports that error instead of a list of ids.
      if (!done.has_value()) return fail(done.error().display());
      completed.push_back(run.run_id);
    }
    return completed;
  };
  QZ_CO_TRY(auto completed, co_await run_recovery_job(std::move(complete)));
  co_return applied(fmt::format("Released handover ownership of this workspace ({}). Git operations should work again.",
                                fmt::join(completed, ", ")));
}

// A run that waits for the user in a workspace whose session is gone.
bool is_stranded(const storage::MergeIntegrationRun& run, const std::string& checkout,
                 const std::unordered_set<std::string>& registered) {
  // Either path is enough, since a run can hold the checkout as its worktree or as the project it
  // belongs to.
  const bool holds_checkout = same_checkout_path(run.worktree_path, checkout) || same_checkout_path(run.project_path, checkout);
  return holds_checkout && run.status == "attention" && !registered.contains(run.session_id);
}

// Listing, judging and releasing happen inside one job. Say three listed runs hold this checkout,
// two of them in "attention", and one of those two belongs to a registered session: only the
// remaining one is released, and the answer counts 1 row.
RepairTask clear_repository_attention(AppState& state, std::string checkout) {
  auto database = state.database;
  auto release = [&state, database, checkout]() -> Result<std::vector<std::string>, std::string> {
    auto runs = storage::list_merge_integration_runs(*database, false);
    if (!runs.has_value()) return fail(runs.error().display());
    // Read once before the loop, so each row is judged against the same set of sessions.
    const auto registered = registered_session_ids(state);
    std::vector<std::string> released;
    for (const auto& stored : *runs) {
      if (!is_stranded(stored.run, checkout, registered)) continue;
      // The revision read with the row is passed along with its id, tying the release to the
      // version of the row that was judged stranded.
      auto done = storage::release_stranded_merge_integration_run(*database, stored.run.id, stored.revision);
      if (!done.has_value()) return fail(done.error().display());
      released.push_back(stored.run.id);
    }
    return released;
  };
  QZ_CO_TRY(auto released, co_await run_recovery_job(std::move(release)));
  if (released.empty()) {
    co_return not_applied(
        "No stranded merge-integration row is holding this workspace. (A row whose session is still open is left "
        "alone \xE2\x80\x94 close that session first.)");
  }
  co_return applied(fmt::format(
      "Cleared {} stranded merge-integration row(s) ({}). The workspace is no longer held by a run that finished.",
      released.size(), fmt::join(released, ", ")));
}

// Used at two points of clear_git_index_lock: when the early probe finds no file, and when the
// file disappears between that probe and the removal.
constexpr const char* kNoIndexLock = "There is no index.lock in this checkout.";

// The other sessions whose checkout is this one.
std::vector<std::string> sessions_sharing_checkout(AppState& state, const std::string& session_id,
                                                   const std::string& checkout) {
  // Ids and checkouts are copied under the lock and compared after it is released, so the session
  // table is held only for the copying and not for the path comparisons.
  std::vector<std::pair<std::string, std::string>> others;
  {
    auto sessions = state.live_sessions.lock();
    for (const auto& [id, record] : *sessions) {
      // The session under repair is left out because clear_git_index_lock checks its agent
      // separately, with a sentence of its own.
      if (id != session_id) others.emplace_back(id, session_checkout(record));
    }
  }
  std::vector<std::string> sharing;
  for (auto& [id, other_checkout] : others) {
    if (same_checkout_path(other_checkout, checkout)) sharing.push_back(std::move(id));
  }
  return sharing;
}

// Deleted only when no process has it open at that moment.
Result<process::UnheldRemovalResult, std::string> remove_unheld_lock(const std::filesystem::path& lock) {
  auto removed = process::remove_file_unless_held_open(lock);
  if (removed.has_value()) return std::move(*removed);
  const process::UnheldRemovalError& failure = removed.error();
  // while_removing tells which half failed, the deletion or the search for holders, so the message
  // names the step that went wrong.
  if (failure.while_removing) return fail(fmt::format("Couldn't remove {}: {}", lock.string(), failure.error.display()));
  return fail(fmt::format("Couldn't check who holds {}: {}", lock.string(), failure.error.display()));
}

// The checks run from cheap to decisive: is there a Git directory, is there a lock file, does this
// session's agent run, does an agent of a session sharing the checkout run. The removal comes last
// and looks for open holders itself, because the earlier answers can be out of date by then.
RepairTask clear_git_index_lock(AppState& state, std::string session_id, std::string checkout) {
  auto locate = [checkout]() -> Result<std::optional<std::filesystem::path>, std::string> {
    auto git_dir = resolve_checkout_git_dir(checkout);
    // An empty optional means there is no Git directory. Keeping that apart from an error lets the
    // caller answer with an unapplied outcome instead of a failed command.
    if (!git_dir) return std::optional<std::filesystem::path>{};
    // Joined to the resolved directory and not to checkout/.git, because in a linked worktree .git
    // is a file that points elsewhere and the index has its lock in the worktree's own Git
    // directory.
    return std::optional<std::filesystem::path>(*git_dir / "index.lock");
  };
  QZ_CO_TRY(auto lock, co_await run_recovery_job(std::move(locate)));
  if (!lock) co_return not_applied("This session's checkout is not a Git repository (or no longer exists).");
  auto probe = [path = *lock]() -> Result<bool, std::string> {
    std::error_code error;
    // symlink_status looks at the entry itself, so a lock that is a dangling symbolic link still
    // counts as present. The error_code overload keeps a failed look from throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
  };
  QZ_CO_TRY(const bool exists, co_await run_recovery_job(std::move(probe)));
  if (!exists) co_return not_applied(kNoIndexLock);
  const AgentLookup agent = co_await look_up_agent(state, session_id);
  // Both flags are needed: a registered agent whose process has exited can no longer be writing to
  // the index.
  if (agent.registered && agent.running) {
    co_return not_applied(
        "This session still has a live CLI process that may be mid-write. Stop the session first, then clear the "
        "lock.");
  }
  auto find_sharing = [&state, session_id, checkout]() -> Result<std::vector<std::string>, std::string> {
    return sessions_sharing_checkout(state, session_id, checkout);
  };
  QZ_CO_TRY(auto sharing, co_await run_recovery_job(std::move(find_sharing)));
  // Gathers the running sharers before answering, so the user gets the full list of sessions to
  // stop and not one per attempt. If two sessions share the checkout and one agent has exited,
  // only the other is named.
  std::vector<std::string> running_sharers;
  for (const auto& other : sharing) {
    const AgentLookup other_agent = co_await look_up_agent(state, other);
    if (other_agent.registered && other_agent.running) running_sharers.push_back(other);
  }
  if (!running_sharers.empty()) {
    co_return not_applied(fmt::format(
        "Another session with a live CLI process works in this checkout ({}). Stop that session first, then clear "
        "the lock.",
        fmt::join(running_sharers, ", ")));
  }
  auto remove = [path = *lock] { return remove_unheld_lock(path); };
  QZ_CO_TRY(auto removed, co_await run_recovery_job(std::move(remove)));
  // Only kRemoved leaves the switch and reaches the applied answer below; the other two results
  // return from their cases with the file untouched by this repair.
  switch (removed.removal) {
    case process::UnheldRemoval::kAlreadyGone:
      co_return not_applied(kNoIndexLock);
    case process::UnheldRemoval::kHeldOpen:
      co_return not_applied(fmt::format(
          "A running process (PID {}) still holds .git/index.lock open. Let it finish, then clear the lock.",
          fmt::join(removed.holders, ", ")));
    case process::UnheldRemoval::kRemoved:
      break;
  }
  co_return applied("Removed the stale .git/index.lock. Git operations in this checkout should work again.");
}

// Lists the processes recorded for the session, refuses while its agent is attached and running,
// and otherwise kills what was listed.
RepairTask kill_orphan_cli_processes(AppState& state, std::string session_id) {
  auto list = [session_id]() -> Result<std::vector<agents::PersistedProcessRecord>, std::string> {
    auto owned = list_owned_session_processes(session_id);
    if (!owned.has_value()) return fail(agents::format_process_ownership_error(owned.error()));
    return std::move(*owned);
  };
  QZ_CO_TRY(auto owned, co_await run_recovery_job(std::move(list)));
  // Looked up after the listing, and the list is not read again, so a process recorded later is
  // not among those killed. A running agent must stop the repair here, since its own process may
  // be in that list.
  const AgentLookup agent = co_await look_up_agent(state, session_id);
  if (agent.registered && agent.running) {
    co_return not_applied(
        "This session's CLI process is still attached and healthy \xE2\x80\x94 it is not an orphan. Use Stop in the "
        "session's composer instead.");
  }
  if (owned.empty()) co_return not_applied("No leftover CLI process is registered for this session.");
  auto kill = [owned]() -> Result<std::vector<std::uint32_t>, std::string> {
    std::vector<std::uint32_t> pids;
    for (const auto& record : owned) {
      kill_owned_session_process(record);
      pids.push_back(record.child.pid);
    }
    return pids;
  };
  QZ_CO_TRY(auto pids, co_await run_recovery_job(std::move(kill)));
  co_return applied(fmt::format("Killed {} leftover CLI process(es) ({}) that outlived this session.", pids.size(),
                                fmt::join(pids, ", ")));
}

// A plain function, not a coroutine: it runs at once, and the awaitable it returns owns copies of
// the id and the checkout. The references to the id and the record therefore need to be valid only
// during this call.
RepairTask run_repair(AppState& state, const std::string& session_id, const agents::LiveSessionRecord& session,
                      SessionRepairAction repair) {
  const std::string checkout = session_checkout(session);
  switch (repair) {
    // Despite the action's name, this sends an interrupt to the running agent and neither stops
    // nor starts a process.
    case SessionRepairAction::kRestartSessionProcess:
      return interrupt_turn(state, session_id);
    case SessionRepairAction::kResetCodexThread:
      return reset_codex_thread(state, session_id);
    case SessionRepairAction::kReleaseHandoverOwnership:
      return release_handover_ownership(state, checkout);
    case SessionRepairAction::kClearRepositoryAttention:
      return clear_repository_attention(state, checkout);
    case SessionRepairAction::kClearGitIndexLock:
      return clear_git_index_lock(state, session_id, checkout);
    case SessionRepairAction::kKillOrphanCliProcesses:
      return kill_orphan_cli_processes(state, session_id);
  }
  // Reached only with a value outside the cases above. The switch has no default label, so
  // compiler warnings can point out an action that was added without a case.
  QZ_PANIC("unknown session repair");
}

}  // namespace session_repair_detail

// Looks up the session before anything else, so an unknown id fails without a log line. The repair
// then works from a copy of the record, and a checkout changed in the table afterwards does not
// redirect it.
boost::asio::awaitable<Result<sessions::SessionRepairResult, std::string>> apply_session_repair(
    agents::AppState& state, std::string session_id, sessions::SessionRepairAction repair) {
  namespace detail = session_repair_detail;
  auto session = session_recovery::copy_registered_session(state, session_id);
  if (!session) co_return fail(session_recovery::no_registered_session(session_id));
  const std::string_view name = sessions::debug_name(repair);
  QZ_LOG_INFO(session_recovery::kRecoveryLogTarget, "[session_recovery] repair={} session_id={}", name, session_id);
  QZ_CO_TRY(auto outcome, co_await detail::run_repair(state, session_id, *session, repair));
  // Written only when the repair produced an outcome, applied or not; a failed job has already
  // left at the line above, with just the first log line. The detail is moved into the result
  // afterwards, so it must be logged first.
  QZ_LOG_INFO(session_recovery::kRecoveryLogTarget, "[session_recovery] repair={} applied={} detail={}", name,
              outcome.applied, outcome.detail);
  co_return sessions::SessionRepairResult{.repair = repair, .applied = outcome.applied, .detail = std::move(outcome.detail)};
}

}  // namespace qz::sessions
