// Reading the ledger: one run by id, and the runs still in force.

#include <string>
#include <utility>

#include "git/handover/store/merge_handover_fields.hpp"
#include "git/handover/store/merge_handover_store.hpp"
#include "git/handover/store/merge_handover_store_internal.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::git {
namespace merge_handover_store_detail {

// The leading space separates the text from the column list it is appended to; the same holds for
// the tail below.
constexpr std::string_view kFindTail = " FROM merge_handover_runs WHERE run_id = ?1";
// Oldest run first. created_at is written as fixed-width UTC text, so text order is time order,
// and run_id settles ties between runs created in the same millisecond.
constexpr std::string_view kListActiveTail =
    " FROM merge_handover_runs WHERE status = 'active' ORDER BY created_at ASC, run_id ASC";

// Fixed texts with static storage, as the statement cache requires; each is
// joined once, on first use.
std::string_view find_run_sql() {
  static const std::string text = std::string("SELECT ").append(kRunColumns).append(kFindTail);
  return text;
}
std::string_view list_active_runs_sql() {
  static const std::string text = std::string("SELECT ").append(kRunColumns).append(kListActiveTail);
  return text;
}

// Shared by the single read and the list, which both select kRunColumns. Positions 0 to 22 must
// follow that column list: moving a column there without moving it here would put its text in
// another field. The columns read with optional_text are the ones that may be absent.
Result<MergeHandoverRun, storage::SqlError> read_merge_handover_run_row(const storage::Row& row) {
  MergeHandoverRun run;
  QZ_TRY(run.run_id, row.text(0));
  QZ_TRY(run.source_session_id, row.text(1));
  QZ_TRY(run.target_session_id, row.text(2));
  QZ_TRY(run.project_path, row.text(3));
  QZ_TRY(run.project_path_key, row.text(4));
  QZ_TRY(run.source_worktree_path, row.text(5));
  QZ_TRY(run.source_worktree_key, row.text(6));
  QZ_TRY(run.source_branch, row.text(7));
  QZ_TRY(run.base_branch, row.text(8));
  QZ_TRY(run.source_agent_id, row.text(9));
  QZ_TRY(run.source_model, row.optional_text(10));
  QZ_TRY(run.source_effort, row.optional_text(11));
  QZ_TRY(run.expected_base_head, row.text(12));
  QZ_TRY(run.artifact_commit_sha, row.text(13));
  QZ_TRY(run.artifact_relative_path, row.text(14));
  QZ_TRY(run.merge_sha, row.optional_text(15));
  QZ_TRY(run.next_goal, row.optional_text(16));
  QZ_TRY(run.stage, row.text(17));
  QZ_TRY(run.status, row.text(18));
  QZ_TRY(run.seed_restore_snapshot, row.optional_text(19));
  QZ_TRY(run.last_error, row.optional_text(20));
  QZ_TRY(run.created_at, row.text(21));
  QZ_TRY(run.updated_at, row.text(22));
  return run;
}

// Used after a write to return the row as stored, with the timestamps that SQL filled in. It takes
// the connection again through find_merge_handover_run, so the writers call it after their own
// with_connection call has returned.
Result<MergeHandoverRun> reload_written_merge_handover_run(storage::Database& database, std::string_view run_id,
                                                           std::string_view missing_sentence) {
  QZ_TRY(std::optional<MergeHandoverRun> run, find_merge_handover_run(database, run_id));
  // A missing row is a normal, empty result for find_merge_handover_run, but an error here,
  // because the caller has just written that row. The sentence names which write it was.
  if (!run.has_value()) return fail(AppError::database(std::string(missing_sentence)));
  return std::move(*run);
}

}  // namespace merge_handover_store_detail

Result<std::optional<MergeHandoverRun>> find_merge_handover_run(storage::Database& database, std::string_view run_id) {
  using namespace merge_handover_store_detail;
  // The id is checked before the connection is taken. A blank or overlong id is thus an error,
  // while a well-formed unknown id gives an empty optional.
  QZ_TRY_VOID(require_bounded_text(kRunIdLimitName, run_id, kRunIdLimit));
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<MergeHandoverRun>> {
    QZ_TRY(storage::CachedStatement find,
           storage::with_context(connection.prepare_cached(find_run_sql()), "Load merge handover run failed: "));
    return storage::with_context(storage::query_optional_row(*find, read_merge_handover_run_row, run_id),
                                 "Load merge handover run failed: ");
  });
}

Result<std::vector<MergeHandoverRun>> list_active_merge_handover_runs(storage::Database& database) {
  using namespace merge_handover_store_detail;
  return database.with_connection([&](storage::Connection& connection) -> Result<std::vector<MergeHandoverRun>> {
    QZ_TRY(storage::CachedStatement list, storage::with_context(connection.prepare_cached(list_active_runs_sql()),
                                                                "Prepare active merge handover query failed: "));
    QZ_TRY_VOID(storage::with_context(storage::bind_parameters(*list), "Query active merge handovers failed: "));
    std::vector<MergeHandoverRun> runs;
    // Steps through the rows by hand, so that a failure to step or to decode gets its own message.
    // One bad row fails the whole call; the runs read before it are dropped, not returned as a
    // partial list.
    while (true) {
      QZ_TRY(bool has_row, storage::with_context(list->step(), "Decode active merge handovers failed: "));
      if (!has_row) break;
      // The Row looks at the statement's current row. The run holds its own strings, so it stays
      // valid when the next step moves on.
      QZ_TRY(MergeHandoverRun run, storage::with_context(read_merge_handover_run_row(storage::Row(*list)),
                                                         "Decode active merge handovers failed: "));
      runs.push_back(std::move(run));
    }
    // With no active run this is an empty vector, not an error.
    return runs;
  });
}

}  // namespace qz::git
