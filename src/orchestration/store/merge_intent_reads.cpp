/*
 * Answers three questions about stored merge operations, each with a single SELECT run under the
 * store lock. Arguments are checked before the lock is requested, so a malformed call fails
 * without touching the database. The two reads that return whole records share one column list and
 * one row decoder, which have to agree on the order of the columns; the existence check decodes a
 * single integer instead.
 */
#include "orchestration/store/merge_intent_reads.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {

// A key that matches no row is an invalid request here, not an empty result; the two reads below
// treat absence as an ordinary answer.
Result<OrchestrationMergeOperation> read_merge_intent(storage::Database& database, std::string_view operation_key) {
  QZ_TRY_VOID(require_orchestration_field(operation_key, "operationKey"));
  // Built on the first call and reused by later ones; the key is bound as ?1 and never becomes
  // part of the text.
  static const std::string sql =
      fmt::format("SELECT {} FROM orchestration_merge_operations WHERE operation_key = ?1", kMergeOperationColumns);
  return with_store_lock(
      database, "Lock orchestration merge intent failed",
      [&](storage::Connection& connection) -> Result<OrchestrationMergeOperation> {
        auto row = storage::query_optional_row(connection, sql, decode_merge_operation_row, operation_key);
        if (!row) return fail(orchestration_sqlite_error("Read orchestration merge intent failed", row.error()));
        // Two layers are unwrapped: the outer result fails on an SQL or decoding error, while the
        // inner optional is empty when the query worked but found nothing.
        if (!row->has_value()) {
          return fail(invalid_orchestration_request(fmt::format("merge intent {} does not exist", operation_key)));
        }
        return std::move(**row);
      });
}

Result<bool> merge_operation_exists(storage::Database& database, std::string_view run_id, std::string_view step_id,
                                    std::int64_t attempt) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  // Attempts count from 1, so 0 is refused as a bad request instead of being answered with false.
  if (attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  return with_store_lock(
      database, "Lock orchestration merge operation lookup failed",
      [&](storage::Connection& connection) -> Result<bool> {
        // SELECT EXISTS yields one row holding 0 or 1 even when nothing matches, so an unknown
        // attempt reads as 0 and not as a missing row.
        auto found = storage::query_one_value(connection,
                                              "SELECT EXISTS (SELECT 1 FROM orchestration_merge_operations WHERE "
                                              "run_id = ?1 AND step_id = ?2 AND attempt = ?3)",
                                              &storage::Row::int64, run_id, step_id, attempt);
        if (!found) return fail(orchestration_sqlite_error("Read orchestration merge operation failed", found.error()));
        return *found != 0;
      });
}

Result<std::vector<OrchestrationMergeOperation>> list_pending_merge_intents(storage::Database& database,
                                                                            std::string_view run_id) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_merge_operations WHERE run_id = ?1 AND status = 'intent' ORDER BY created_at, "
      "operation_key",
      kMergeOperationColumns);
  static constexpr storage::ListSentences kSentences{
      "Read pending orchestration merge intents failed: ", "Query pending orchestration merge intents failed: ",
      "Decode pending orchestration merge intents failed: "};
  return with_store_lock(database, "Lock pending orchestration merge intents failed",
                         [&](storage::Connection& connection) {
                           return storage::query_list(connection, sql, kSentences, decode_merge_operation_row, run_id);
                         });
}

}  // namespace qz::orchestration
