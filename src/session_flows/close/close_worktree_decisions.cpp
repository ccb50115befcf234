/*
 * Settles whether a closing session's isolated worktree is kept or removed, and gathers the proofs
 * behind that choice. A strict close first passes run_strict_close_prechecks; after the durable
 * close decide_worktree_after_close writes an outcome into the report, and for a strict close
 * apply_strict_close_final_check turns anything but a removal into an error. The worktree lock
 * moves in a circle: take_guard empties the slot, a blocking task carries the lock and returns it
 * in a GuardedAnswer, and the caller refills the slot. A task that fails returns no lock, so the
 * slot stays empty on that path.
 */
#include "session_flows/close/close_worktree_decisions.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "platform/fs/path_identity.hpp"
#include "sessions/worktree_ownership.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/removal_entry_points.hpp"
#include "worktree/removal/removal_verdicts.hpp"

namespace qz::session_flows {

namespace close_worktree_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::session";
constexpr const char* kGuardMissing = "Worktree lifecycle guard was not acquired";

using sessions::SessionCloseReport;
using worktree::WorktreeSweepOutcome;

// Both flags are false because the prechecks end a close before this run has stopped or stored
// anything. The sweep is filled only when a worktree verdict is the reason.
SessionCloseReport ended_report(std::string error, std::optional<WorktreeSweepOutcome> sweep = std::nullopt) {
  return SessionCloseReport{.process_closed = false,
                            .session_persisted = false,
                            .worktree_sweep = sweep,
                            .error = std::move(error)};
}

// Text of only white space counts as missing, so it can't pass as a path, a branch or a closing
// time in the proof.
bool present_and_not_blank(const std::optional<std::string>& text) { return text && !is_blank(*text); }

Result<worktree::WorktreeLifecycleGuard, std::string> take_guard(WorktreeGuardSlot& slot) {
  if (!slot) return fail(std::string(kGuardMissing));
  worktree::WorktreeLifecycleGuard guard = std::move(*slot);
  // Moving the value out leaves the optional engaged. Without the reset, the next caller would
  // take a moved-from guard for the real lock.
  slot.reset();
  return guard;
}

// What the blocking tasks hand back: the lock and their answer.
template <class T>
struct GuardedAnswer {
  // Returned even when the answer is a failure, so the caller can refill the slot before it looks
  // at the answer.
  worktree::WorktreeLifecycleGuard guard;
  T answer;
};

// Two separate facts, because a worktree directory can be deleted while git still lists it. Only
// false for both means the worktree is gone.
struct PriorAbsence {
  bool exists = false;
  bool registered = false;
};

// A failure means the state could not be determined, which differs from a success that reports the
// worktree as still present.
Result<PriorAbsence, std::string> prove_prior_worktree_absence(const std::string& project_path,
                                                               const std::string& worktree_path) {
  PriorAbsence absence;
  std::error_code error;
  // symlink_status doesn't follow links, so a dangling symlink left at the path still counts as
  // existing.
  const auto status = std::filesystem::symlink_status(worktree_path, error);
  // A missing path is the hoped-for answer and not a failure: the status is then not_found and
  // exists becomes false. Another error, such as denied access, leaves the question open.
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail("Couldn't inspect the prior worktree path: " + error.message());
  }
  absence.exists = std::filesystem::exists(status);
  QZ_TRY(auto entries, worktree::list_worktree_registry(project_path));
  for (const auto& entry : entries) {
    if (platform::paths_match_normalized(entry.path, worktree_path)) absence.registered = true;
  }
  return absence;
}

// The repeated strict close: true when the earlier strict close is proven
// complete. A proof that could not be made is logged and counts as false.
boost::asio::awaitable<Result<bool, std::string>> repeated_strict_close_proven(agents::AppState& state,
                                                                              const std::string& session_id,
                                                                              const agents::LiveSessionRecord& record,
                                                                              WorktreeGuardSlot& guard_slot) {
  bool agent_registered = false;
  {
    auto agents_table = co_await state.live_agents.lock();
    agent_registered = agents_table->contains(session_id);
  }
  std::optional<storage::PersistedSession> row;
  auto list = [database = state.database]() { return storage::list_session_rows(*database); };
  auto rows = co_await rt::run_blocking(std::move(list));
  if (!rows) co_return fail("Couldn't verify durable session close: " + rows.error().display());
  if (!rows->has_value()) co_return fail("Couldn't verify durable session close: " + rows->error().display());
  // No match leaves row empty, and prior_strict_close_proven then answers false.
  for (auto& stored : **rows) {
    if (stored.id == session_id) row = std::move(stored);
  }
  // Taken only after the database reads, so the failure returns above leave the lock in its slot.
  QZ_CO_TRY(auto guard, take_guard(guard_slot));
  // The worktree path is dereferenced unchecked: run_strict_close_prechecks has already turned
  // away a record without one.
  auto proof = [guard = std::move(guard), project = record.project_path,
                worktree_path = *record.worktree_path]() mutable {
    auto absence = prove_prior_worktree_absence(project, worktree_path);
    return GuardedAnswer<Result<PriorAbsence, std::string>>{std::move(guard), std::move(absence)};
  };
  auto joined = co_await rt::run_blocking(std::move(proof));
  if (!joined) co_return fail("Worktree absence proof failed: " + joined.error().display());
  // Refilled before the answer is examined, because after a false the prechecks take the lock
  // again for their preflight.
  guard_slot.emplace(std::move(joined->guard));
  if (!joined->answer) {
    QZ_LOG_WARN(kLogTarget, "[close_session] could not prove prior strict close for {}: {}", session_id,
                joined->answer.error());
    co_return false;
  }
  co_return prior_strict_close_proven(record, row, agent_registered, joined->answer->exists,
                                      joined->answer->registered);
}

}  // namespace close_worktree_detail

// One mismatch is enough for false. If record and row agree and both say closed, but git still
// lists the path, the answer is false and the caller goes on to the preflight.
bool prior_strict_close_proven(const agents::LiveSessionRecord& record,
                               const std::optional<storage::PersistedSession>& row, bool agent_registered,
                               bool worktree_exists, bool worktree_registered) {
  using close_worktree_detail::present_and_not_blank;
  if (record.status != agents::LiveSessionStatus::kClosed || record.isolation != "worktree") return false;
  // Also makes the dereference of record.worktree_path further down valid.
  if (!present_and_not_blank(record.worktree_path) || !present_and_not_blank(record.branch)) return false;
  if (!row || row->status != "closed" || !present_and_not_blank(row->closed_at)) return false;
  if (row->project_path != record.project_path || row->agent_id != agents::agent_id_code(record.agent_id)) {
    return false;
  }
  if (row->isolation != "worktree" || !row->worktree_path ||
      !platform::paths_match_normalized(*row->worktree_path, *record.worktree_path)) {
    return false;
  }
  // The record's branch is known to be non-blank here, so two missing branches can't pass as a
  // match.
  if (row->branch != record.branch) return false;
  return !agent_registered && !worktree_exists && !worktree_registered;
}

boost::asio::awaitable<Result<std::optional<sessions::SessionCloseReport>, std::string>> run_strict_close_prechecks(
    agents::AppState& state, const std::string& session_id, const std::optional<agents::LiveSessionRecord>& record,
    WorktreeGuardSlot& guard_slot) {
  using namespace close_worktree_detail;
  using Answer = std::optional<SessionCloseReport>;
  if (!record || !record->worktree_path) {
    co_return Answer(ended_report("Strict cleanup requires an isolated session worktree."));
  }
  const std::string& worktree_path = *record->worktree_path;

  // An ownership question that fails rejects the close here, while nothing has been stopped. After
  // the durable close the same failure merely keeps the worktree.
  auto owned = co_await sessions::worktree_owned_by_other_session(state, session_id, worktree_path);
  if (!owned) co_return fail("Couldn't verify worktree ownership: " + owned.error());
  if (*owned) {
    co_return Answer(
        ended_report("The source worktree is still owned by another open session.", WorktreeSweepOutcome::kShared));
  }

  // A session marked closed may have had a plain close that kept its checkout. Without the proof,
  // control falls through to the preflight, so the strict close can still remove it.
  if (record->status == agents::LiveSessionStatus::kClosed) {
    QZ_CO_TRY(bool proven, co_await repeated_strict_close_proven(state, session_id, *record, guard_slot));
    if (proven) {
      // Repeats the success of the earlier close: kRemoved describes the state already reached, as
      // this call removes nothing.
      co_return Answer(SessionCloseReport{.process_closed = true,
                                          .session_persisted = true,
                                          .worktree_sweep = WorktreeSweepOutcome::kRemoved,
                                          .error = std::nullopt});
    }
  }

  QZ_CO_TRY(auto guard, take_guard(guard_slot));
  auto preflight = [guard = std::move(guard), project = record->project_path, worktree_path]() mutable {
    auto outcome = worktree::classify_checkout_for_removal(project, worktree_path, std::nullopt,
                                                           worktree::WorktreeCleanupMode::kAutomatic);
    return GuardedAnswer<WorktreeSweepOutcome>{std::move(guard), outcome};
  };
  auto joined = co_await rt::run_blocking(std::move(preflight));
  if (!joined) co_return fail("Worktree cleanup preflight failed: " + joined.error().display());
  guard_slot.emplace(std::move(joined->guard));
  // kRemoved is the one verdict that lets the close go on. Any other goes into the report twice,
  // as text and as the sweep value.
  if (joined->answer != WorktreeSweepOutcome::kRemoved) {
    co_return Answer(ended_report(fmt::format("The source worktree is not safe to remove ({}); it was kept intact.",
                                              worktree::sweep_outcome_debug_name(joined->answer)),
                                  joined->answer));
  }
  co_return Answer();
}

boost::asio::awaitable<Result<void, std::string>> decide_worktree_after_close(
    agents::AppState& state, const std::string& session_id, const std::string& project_path,
    const std::string& worktree_path, bool strict, WorktreeGuardSlot& guard_slot,
    sessions::SessionCloseReport& report) {
  using namespace close_worktree_detail;
  // Held in this frame during the ownership question. The keeping branch puts it back; the other
  // branch passes it on to the sweep task.
  QZ_CO_TRY(auto guard, take_guard(guard_slot));

  auto owned = co_await sessions::worktree_owned_by_other_session(state, session_id, worktree_path);
  if (!owned) {
    QZ_LOG_WARN(kLogTarget, "[close_session] could not verify worktree ownership; keeping {}: {}", worktree_path,
                owned.error());
  }
  // Unknown ownership is treated like ownership by another session: a kept worktree can be removed
  // later, a removed one can't be brought back.
  if (!owned || *owned) {
    QZ_LOG_INFO(kLogTarget, "[close_session] keeping shared handover worktree for another open session: {}",
                worktree_path);
    report.worktree_sweep = WorktreeSweepOutcome::kShared;
    guard_slot.emplace(std::move(guard));
    co_return Result<void, std::string>{};
  }

  // A plain close takes the same route, but its task touches no files and answers kSkipped.
  auto sweep = [guard = std::move(guard), project_path, worktree_path, strict]() mutable {
    const WorktreeSweepOutcome outcome =
        strict ? worktree::remove_session_worktree_serialized(project_path, worktree_path)
               : WorktreeSweepOutcome::kSkipped;
    return GuardedAnswer<WorktreeSweepOutcome>{std::move(guard), outcome};
  };
  auto joined = co_await rt::run_blocking(std::move(sweep));
  if (!joined) {
    std::string message = "Worktree cleanup task failed: " + joined.error().display();
    if (!strict) co_return fail(std::move(message));
    // The strict close continues with the error in its report, so run_close still releases the
    // session's registrations. The slot stays empty, which is enough because run_close only resets
    // it afterwards.
    report.error = std::move(message);
    report.worktree_sweep = WorktreeSweepOutcome::kKeptDebris;
    co_return Result<void, std::string>{};
  }
  guard_slot.emplace(std::move(joined->guard));
  QZ_LOG_INFO(kLogTarget, "[close_session] worktree sweep for {}: {}", session_id,
              worktree::sweep_outcome_debug_name(joined->answer));
  report.worktree_sweep = joined->answer;
  co_return Result<void, std::string>{};
}

void apply_strict_close_final_check(sessions::SessionCloseReport& report) {
  // An earlier error is kept as the more exact reason. An empty sweep doesn't compare equal to
  // kRemoved, so a worktree step that never ran also counts as not removed.
  if (report.error || report.worktree_sweep == worktree::WorktreeSweepOutcome::kRemoved) return;
  const std::string outcome =
      report.worktree_sweep ? fmt::format("Some({})", worktree::sweep_outcome_debug_name(*report.worktree_sweep))
                            : std::string("None");
  report.error = fmt::format("The source worktree was not removed ({}); the branch was kept.", outcome);
}

}  // namespace qz::session_flows
