/*
 * Stores git operation records in a database table and tracks the recovery of each one. A record
 * is inserted whole, then read back singly or as a list through one shared row mapper. Recovery is
 * a small state machine in the recovery_status column: a claim moves 'available' to 'recovering',
 * an update writes the outcome, and a sweep turns rows left in 'recovering' into 'failed'.
 * Lookups, claims and updates match on the repository path too, so an id alone does not reach a
 * record of another repository.
 */
#include "git/store/git_operations.hpp"

#include <algorithm>
#include <limits>

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::git {

namespace git_operations_detail {

// A macro, so that the literals join at compile time into one constant. The column order is a
// contract with map_git_operation_row, which reads by position: a column added in the middle
// shifts every later index.
#define QZ_GIT_RECORD_SELECT                                                                                      \
  "SELECT id, project_path, COALESCE(NULLIF(repository_path, ''), project_path), session_id, operation, status, " \
  "message, before_head_sha, after_head_sha, branch, before_proof_json, after_proof_json, undo_token_json, "      \
  "error_kind, error_message, created_at, recovery_status, recovery_error, recovered_at FROM git_operation_records "

// Older rows hold NULL or '' in repository_path: they belong to their project.
constexpr std::string_view kGetRecord =
    QZ_GIT_RECORD_SELECT "WHERE id = ?1 AND COALESCE(NULLIF(repository_path, ''), project_path) = ?2";
// The id breaks ties between records of the same created_at, which keeps the order steady and
// decides which of them fall under the limit.
constexpr std::string_view kListRecords = QZ_GIT_RECORD_SELECT
    "WHERE COALESCE(NULLIF(repository_path, ''), project_path) = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2";

#undef QZ_GIT_RECORD_SELECT

// The placeholders ?1 to ?19 follow the column list, and insert_git_operation_record passes its
// arguments in the same order; all three must change together.
constexpr std::string_view kInsertRecord =
    "INSERT INTO git_operation_records (id, project_path, repository_path, session_id, operation, status, message, "
    "before_head_sha, after_head_sha, branch, before_proof_json, after_proof_json, undo_token_json, error_kind, "
    "error_message, created_at, recovery_status, recovery_error, recovered_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";

// Only an 'available' record can be claimed, so two recoveries of one
// record cannot both proceed.
constexpr std::string_view kClaimRecovery =
    "UPDATE git_operation_records SET recovery_status = 'recovering', recovery_error = NULL WHERE id = ?1 AND "
    "COALESCE(NULLIF(repository_path, ''), project_path) = ?2 AND recovery_status = 'available'";

}  // namespace git_operations_detail

// Reads the columns of QZ_GIT_RECORD_SELECT by index. Columns read with optional_text or
// optional_int64 may be NULL. Index 2 is the COALESCE expression, so a row with an empty
// repository_path yields its project_path there, and the record does not show that the stored
// value was empty.
Result<GitOperationRecord, storage::SqlError> map_git_operation_row(const storage::Row& row) {
  GitOperationRecord r;
  QZ_TRY(r.id, row.text(0));
  QZ_TRY(r.project_path, row.text(1));
  QZ_TRY(r.repository_path, row.text(2));
  QZ_TRY(r.session_id, row.optional_text(3));
  QZ_TRY(r.operation, row.text(4));
  QZ_TRY(r.status, row.text(5));
  QZ_TRY(r.message, row.text(6));
  QZ_TRY(r.before_head_sha, row.optional_text(7));
  QZ_TRY(r.after_head_sha, row.optional_text(8));
  QZ_TRY(r.branch, row.optional_text(9));
  QZ_TRY(r.before_proof_json, row.optional_text(10));
  QZ_TRY(r.after_proof_json, row.optional_text(11));
  QZ_TRY(r.undo_token_json, row.optional_text(12));
  QZ_TRY(r.error_kind, row.optional_text(13));
  QZ_TRY(r.error_message, row.optional_text(14));
  QZ_TRY(r.created_at, row.int64(15));
  QZ_TRY(r.recovery_status, row.text(16));
  QZ_TRY(r.recovery_error, row.optional_text(17));
  QZ_TRY(r.recovered_at, row.optional_int64(18));
  return r;
}

// Writes repository_path just as the record holds it; the fallback to project_path happens when
// rows are read or matched.
Result<void> insert_git_operation_record(storage::Database& database, const GitOperationRecord& r) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, git_operations_detail::kInsertRecord, r.id, r.project_path,
                                         r.repository_path, r.session_id, r.operation, r.status, r.message,
                                         r.before_head_sha, r.after_head_sha, r.branch, r.before_proof_json,
                                         r.after_proof_json, r.undo_token_json, r.error_kind, r.error_message,
                                         r.created_at, r.recovery_status, r.recovery_error, r.recovered_at),
        "Insert git operation record: "));
    return {};
  });
}

// An id that exists under a different repository gives an empty optional, the same as an unknown
// id, and not an error.
Result<std::optional<GitOperationRecord>> get_git_operation_record(storage::Database& database, std::string_view id,
                                                                   std::string_view repository_path) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(storage::query_optional_row(connection, git_operations_detail::kGetRecord,
                                                             map_git_operation_row, id, repository_path),
                                 "Read Git operation record: ");
  });
}

Result<std::vector<GitOperationRecord>> list_git_operation_records(storage::Database& database,
                                                                   std::string_view repository_path,
                                                                   std::uint64_t limit) {
  // The limit is bound as a signed number. Without the clamp a limit of 2^64-1 would turn into -1.
  const auto bound = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return database.with_connection([&](storage::Connection& connection) {
    // Each stage has its own error text, so a failure tells whether preparing, querying or
    // decoding a row went wrong.
    return storage::query_list(connection, git_operations_detail::kListRecords,
                               storage::ListSentences{"Prepare Git operation list: ", "Query Git operation list: ",
                                                      "Decode Git operation row: "},
                               map_git_operation_row, repository_path, bound);
  });
}

// True means this caller now owns the recovery and should report its outcome with
// update_git_operation_recovery. The test and the change are one UPDATE, so there is no gap
// between them: of two callers, the first changes 1 row and the second 0.
Result<bool> claim_git_recovery(storage::Database& database, std::string_view id, std::string_view repository_path) {
  QZ_TRY(std::int64_t changed, database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(
        storage::execute_sql_with_params(connection, git_operations_detail::kClaimRecovery, id, repository_path),
        "Claim Git recovery: ");
  }));
  // Zero rows covers an unknown id, another repository and a record that is not 'available'; the
  // caller cannot tell these apart.
  return changed == 1;
}

// Sets the status without looking at the present one, so keeping to the order of claim first, then
// update, is up to the caller. Error and time are written on each call, so leaving them out does
// not keep earlier values. False means no record matched.
Result<bool> update_git_operation_recovery(storage::Database& database, std::string_view id,
                                           std::string_view repository_path, std::string_view recovery_status,
                                           std::optional<std::string_view> recovery_error,
                                           std::optional<std::int64_t> recovered_at) {
  return database.with_connection([&](storage::Connection& connection) -> Result<bool> {
    QZ_TRY(std::int64_t changed,
           storage::with_context(
               storage::execute_sql_with_params(connection,
                                                "UPDATE git_operation_records SET recovery_status = ?3, "
                                                "recovery_error = ?4, recovered_at = ?5 WHERE id = ?1 AND "
                                                "COALESCE(NULLIF(repository_path, ''), project_path) = ?2",
                                                id, repository_path, recovery_status, recovery_error, recovered_at),
               "Update Git recovery: "));
    return changed == 1;
  });
}

// Has no id or repository condition: it fails each row in 'recovering', including one whose
// recovery is still running, so call it only when none can be. Returns the number of rows changed
// and leaves recovered_at as it was.
Result<std::int64_t> fail_interrupted_git_recoveries(storage::Database& database) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "UPDATE git_operation_records SET recovery_status = 'failed', "
                                         "recovery_error = ?1 WHERE recovery_status = 'recovering'",
                                         kInterruptedRecoveryText),
        "Fail interrupted Git recoveries: ");
  });
}

}  // namespace qz::git
