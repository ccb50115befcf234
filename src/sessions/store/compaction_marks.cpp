/*
 * Writes and looks up per-session marks in codex_compaction_failed, each call running a single
 * statement on the connection the database lends it. The lookup reports only that a mark exists,
 * not when it was made.
 */
#include "sessions/store/compaction_marks.hpp"

#include "core/time/time_text.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::sessions {

Result<void> record_codex_compaction_failure(storage::Database& database, std::string_view session_id,
                                             const time::Clock& clock) {
  const std::string marked_at = time::rfc3339(clock.now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // REPLACE lets a session be marked again without a key conflict: the later marked_at takes the
    // place of the earlier one.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection, "INSERT OR REPLACE INTO codex_compaction_failed (session_id, marked_at) VALUES (?1, ?2)",
            session_id, marked_at),
        "Mark codex compaction failed: "));
    return {};
  });
}

Result<bool> has_codex_compaction_failure(storage::Database& database, std::string_view session_id) {
  QZ_TRY(std::int64_t count, database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(
        storage::query_one_value(connection, "SELECT COUNT(*) FROM codex_compaction_failed WHERE session_id = ?1",
                                 &storage::Row::int64, session_id),
        "Query codex compaction failed: ");
  }));
  // COUNT yields a row even when nothing matches, so an unmarked session reads as 0 and gives
  // false, not an error.
  return count > 0;
}

}  // namespace qz::sessions
