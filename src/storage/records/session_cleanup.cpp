/*
 * Two bulk statements on session data, each run in a single with_connection call that returns the
 * number of rows changed. One turns a retention in days into a text cut-off and deletes the
 * messages of sessions closed before it; the other closes stale sessions. They meet in
 * `closed_at`: the time stamped by the second is what the first later compares with its cut-off.
 */
#include "storage/records/session_cleanup.hpp"

#include <chrono>

#include "core/time/time_text.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {

Result<std::uint32_t> delete_expired_session_messages(Database& database, std::uint32_t retention_days,
                                                      const time::Clock& clock) {
  // Read once, so that the range check and the cut-off rest on the same instant.
  const auto now = clock.now();
  // A cut-off before the clock's earliest instant (about 1678) would
  // overflow; nothing can have closed that early, so nothing is deleted.
  using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
  // Both casts drop the part of a day, and the added 1 keeps the limit inside the range. With
  // nanosecond ticks the earliest day is -106751, which becomes -106750; on day 20000 a retention
  // of 126750 days or more therefore returns 0 without taking the lock.
  const auto days_since_epoch = std::chrono::duration_cast<Days>(now.time_since_epoch()).count();
  const auto earliest_day = std::chrono::duration_cast<Days>(time::TimePoint::min().time_since_epoch()).count() + 1;
  if (static_cast<std::int64_t>(retention_days) >= days_since_epoch - earliest_day) return std::uint32_t{0};
  const auto cutoff_time = now - std::chrono::duration_cast<time::TimePoint::duration>(Days(retention_days));
  // SQL compares these as text, so the cut-off needs the same offset style as the stored times:
  // 'Z' sorts after '+', and mixing the two could misplace equal instants.
  const std::string cutoff = time::rfc3339(cutoff_time, time::Fraction::kAuto, time::Offset::kNumericOffset);
  return database.with_connection([&](Connection& connection) -> Result<std::uint32_t> {
    // The comparison is strict: a session closed exactly at the cut-off keeps its messages.
    QZ_TRY(std::int64_t deleted,
           with_context(execute_sql_with_params(connection,
                                                "DELETE FROM session_messages WHERE session_id IN "
                                                "(SELECT id FROM sessions WHERE closed_at IS NOT NULL AND closed_at < ?1)",
                                                cutoff),
                        "Delete expired messages failed: "));
    return static_cast<std::uint32_t>(deleted);
  });
}

Result<std::uint64_t> close_orphaned_connected_sessions(Database& database, std::string_view closed_at) {
  return database.with_connection([&](Connection& connection) -> Result<std::uint64_t> {
    // Rows with `was_open` = 1 stay 'connected' here. `closed_at` is stored as passed, so it
    // should have the text form the retention comparison expects.
    QZ_TRY(std::int64_t closed,
           with_context(execute_sql_with_params(connection,
                                                "UPDATE sessions SET status = 'closed', closed_at = ?1 "
                                                "WHERE status = 'connected' AND was_open = 0",
                                                closed_at),
                        "close_orphaned_connected_sessions failed: "));
    return static_cast<std::uint64_t>(closed);
  });
}

}  // namespace qz::storage
