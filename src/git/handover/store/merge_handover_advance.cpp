// Advancing and failing a merge-handover run: compare-and-swap writes that
// happen only while the run is still active at the stage the caller names,
// so each step is recorded at most once and in order.

#include <string>

#include "git/handover/store/merge_handover_fields.hpp"
#include "git/handover/store/merge_handover_store.hpp"
#include "git/handover/store/merge_handover_store_internal.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::git {
namespace merge_handover_advance_detail {

// merge_sha is read with the state because the advance either writes the caller's id or carries
// the stored one forward, and needs to know which case it is in.
constexpr std::string_view kReadCasState = "SELECT stage, status, merge_sha FROM merge_handover_runs WHERE run_id = ?1";

// The WHERE repeats the state read under the same hold of the lock.
constexpr std::string_view kAdvanceRun = R"sql(
UPDATE merge_handover_runs SET stage = ?3, status = ?4, merge_sha = ?5, seed_restore_snapshot = NULL,
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE run_id = ?1 AND status = 'active' AND stage = ?2
)sql";

// Failing reads nothing first: the WHERE alone is the compare-and-swap.
constexpr std::string_view kFailRun = R"sql(
UPDATE merge_handover_runs SET status = 'failed', last_error = ?3, seed_restore_snapshot = NULL,
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE run_id = ?1 AND status = 'active' AND stage = ?2
)sql";

// Counted in bytes, not characters. An error text over 16384 bytes is refused, not shortened, so
// the caller has to cut it first.
constexpr std::size_t kMaxErrorBytes = 16384;

// The part of a run that decides whether an advance may happen. Stage and status stay as stored
// text, so they are compared directly with the caller's text and need no parsing. merge_sha is
// expected to be absent at merge-pending and present at each later stage.
struct CasState {
  std::string stage;
  std::string status;
  std::optional<std::string> merge_sha;
};

// Columns are read by position, so the order here must follow the column list of kReadCasState.
Result<CasState, storage::SqlError> read_cas_state_row(const storage::Row& row) {
  CasState state;
  QZ_TRY(state.stage, row.text(0));
  QZ_TRY(state.status, row.text(1));
  QZ_TRY(state.merge_sha, row.optional_text(2));
  return state;
}

// The cached statement is handed back (reset) before the caller writes.
Result<std::optional<CasState>, storage::SqlError> read_merge_handover_cas_state(storage::Connection& connection,
                                                                                 std::string_view run_id) {
  QZ_TRY(storage::CachedStatement read, connection.prepare_cached(kReadCasState));
  return storage::query_optional_row(*read, read_cas_state_row, run_id);
}

// Puts one space on each side of the run id, so rest starts without one: "r1" and "already has a
// merge identity" give "Merge handover run r1 already has a merge identity".
AppError run_error(std::string_view run_id, std::string_view rest) {
  return AppError::database("Merge handover run " + std::string(run_id) + " " + std::string(rest));
}

// The argument checks of an advance, before the lock.
Result<void> check_advance_request(std::string_view run_id, std::string_view expected_stage,
                                   std::string_view next_stage, std::optional<std::string_view> merge_sha) {
  using merge_handover_store_detail::kRunIdLimit;
  QZ_TRY_VOID(require_bounded_text(merge_handover_store_detail::kRunIdLimitName, run_id, kRunIdLimit));
  QZ_TRY(MergeHandoverStage expected, parse_merge_handover_stage(expected_stage));
  QZ_TRY(MergeHandoverStage next, parse_merge_handover_stage(next_stage));
  // Compares the enumerators' order numbers. seed-target (3) to finalize-target (4) passes;
  // seed-target to close-source (5), to itself or back to verify-target (2) is refused. Nothing
  // can leave completed (7), because no stage text parses to 8.
  if (static_cast<int>(next) != static_cast<int>(expected) + 1) {
    return fail(invalid_merge_handover_run_error("stage transition must advance exactly once (" +
                                                 std::string(expected_stage) + " -> " + std::string(next_stage) +
                                                 ")"));
  }
  // Only the step out of merge-pending brings in a merge id. It must be present and well formed
  // here, because advance_locked dereferences it without looking again.
  if (expected == MergeHandoverStage::kMergePending) {
    if (!merge_sha.has_value()) {
      return fail(invalid_merge_handover_run_error("merge_sha is required after the guarded merge"));
    }
    return require_git_object_id("merge_sha", *merge_sha);
  }
  // On later steps an id is refused, not ignored, so a caller can't believe it replaced the stored
  // one.
  if (merge_sha.has_value()) {
    return fail(invalid_merge_handover_run_error("merge_sha can be attached only when leaving merge-pending"));
  }
  return {};
}

// Must run inside with_connection and after check_advance_request has passed. It reads the run,
// compares it with what the caller expects, then writes; the first mismatch returns an error
// before anything is changed.
Result<void> advance_locked(storage::Connection& connection, std::string_view run_id, std::string_view expected_stage,
                            std::string_view next_stage, std::optional<std::string_view> merge_sha) {
  QZ_TRY(std::optional<CasState> stored, storage::with_context(read_merge_handover_cas_state(connection, run_id),
                                                               "Load merge handover CAS state failed: "));
  if (!stored.has_value()) {
    return fail(AppError::database("Merge handover run not found: " + std::string(run_id)));
  }
  // Status is tested before stage, so a run that has failed or completed is reported as terminal
  // even when its stage differs from the expected one too.
  if (stored->status != "active") return fail(run_error(run_id, "is already terminal (" + stored->status + ")"));
  if (stored->stage != expected_stage) {
    return fail(run_error(run_id, "stage compare-and-swap failed: expected " + std::string(expected_stage) +
                                      ", found " + stored->stage));
  }
  // The stored id must agree with the stage: none yet at merge-pending, one at every stage after
  // it. The two checks below refuse a row that breaks this in either direction.
  const bool leaving_merge_pending = expected_stage == stage_text(MergeHandoverStage::kMergePending);
  if (leaving_merge_pending && stored->merge_sha.has_value()) {
    return fail(run_error(run_id, "already has a merge identity"));
  }
  if (!leaving_merge_pending && !stored->merge_sha.has_value()) {
    return fail(run_error(run_id, "is missing its immutable merge identity"));
  }
  // The update sets merge_sha on every advance. After merge-pending the stored value is therefore
  // written back unchanged; binding the caller's absent id instead would lose it.
  const std::string merge_to_write = leaving_merge_pending ? std::string(*merge_sha) : *stored->merge_sha;
  // Stage and status reach completed in the same update. Going from delete-source-branch to
  // completed ends the run, while every earlier step leaves it active and still listed among the
  // active runs.
  const std::string_view status = next_stage == stage_text(MergeHandoverStage::kCompleted) ? "completed" : "active";

  // Besides the new state, this statement sets seed_restore_snapshot to NULL, so a snapshot saved
  // at seed-target does not outlive the step out of that stage.
  QZ_TRY(storage::CachedStatement update,
         storage::with_context(connection.prepare_cached(kAdvanceRun), "Advance merge handover run failed: "));
  QZ_TRY(std::int64_t changed, storage::with_context(storage::execute_with_params(*update, run_id, expected_stage,
                                                                                  next_stage, status, merge_to_write),
                                                     "Advance merge handover run failed: "));
  // Zero changed rows means the WHERE no longer matched the run's id, active status and expected
  // stage. That is reported as a lost compare-and-swap, never as success.
  if (changed != 1) {
    return fail(run_error(run_id, "lost its " + std::string(expected_stage) + " compare-and-swap"));
  }
  return {};
}

}  // namespace merge_handover_advance_detail

Result<MergeHandoverRun> advance_merge_handover_run_record(storage::Database& database, std::string_view run_id,
                                                           std::string_view expected_stage, std::string_view next_stage,
                                                           std::optional<std::string_view> merge_sha) {
  using namespace merge_handover_advance_detail;
  QZ_TRY_VOID(check_advance_request(run_id, expected_stage, next_stage, merge_sha));
  // The state read and the update share one with_connection call. Splitting them in two would let
  // another writer change the run in between.
  QZ_TRY_VOID(database.with_connection([&](storage::Connection& connection) {
    return advance_locked(connection, run_id, expected_stage, next_stage, merge_sha);
  }));
  // Reads the run back once the write's with_connection call has ended, so the result carries the
  // updated_at that SQL set. An error from here does not mean that the advance was refused.
  return merge_handover_store_detail::reload_written_merge_handover_run(
      database, run_id, "Advanced merge handover run could not be loaded afterwards");
}

// Leaves stage and merge_sha as they are, so a failed run still shows where it stopped and what
// was merged. Since no state is read first, an unknown run, a finished run and a run at another
// stage all end in the same compare-and-swap error.
Result<MergeHandoverRun> fail_merge_handover_run_record(storage::Database& database, std::string_view run_id,
                                                        std::string_view expected_stage, std::string_view error) {
  using namespace merge_handover_advance_detail;
  using merge_handover_store_detail::kRunIdLimit;
  QZ_TRY_VOID(require_bounded_text(merge_handover_store_detail::kRunIdLimitName, run_id, kRunIdLimit));
  QZ_TRY(MergeHandoverStage expected, parse_merge_handover_stage(expected_stage));
  // A run that reaches completed also gets the status completed, so the update could not match it.
  // Refusing here gives a clearer message than a lost compare-and-swap.
  if (expected == MergeHandoverStage::kCompleted) {
    return fail(invalid_merge_handover_run_error("a completed run cannot be failed"));
  }
  // A blank error is refused too, so a run failed through this method has a readable last_error.
  QZ_TRY_VOID(require_bounded_text("error", error, kMaxErrorBytes));
  QZ_TRY_VOID(database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY(storage::CachedStatement update,
           storage::with_context(connection.prepare_cached(kFailRun), "Fail merge handover run failed: "));
    QZ_TRY(std::int64_t changed,
           storage::with_context(storage::execute_with_params(*update, run_id, expected_stage, error),
                                 "Fail merge handover run failed: "));
    if (changed != 1) {
      return fail(run_error(run_id, "lost its " + std::string(expected_stage) + " failure compare-and-swap"));
    }
    return {};
  }));
  return merge_handover_store_detail::reload_written_merge_handover_run(
      database, run_id, "Failed merge handover run could not be loaded afterwards");
}

}  // namespace qz::git
