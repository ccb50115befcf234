/*
 * Reads a run's events in pages and appends custom ones. A reader moves forward by passing the seq
 * of the last event it holds as after_seq, and gets the events that follow it. Reading needs only
 * the store lock, while appending checks the type first and then writes inside a store
 * transaction.
 */
#include "orchestration/store/run_event_log.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "orchestration/records/custom_event_type.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {

Result<std::vector<OrchestrationEvent>> list_run_events(storage::Database& database, std::string_view run_id,
                                                        std::optional<std::int64_t> after_seq,
                                                        std::optional<std::int64_t> limit) {
  const std::int64_t after = std::max<std::int64_t>(after_seq.value_or(0), 0);
  // A limit of 0 still returns one event and 900 returns at most 500, so a caller asking for more
  // than 500 must not take a 500-event page as the end of the log. The lower bound also keeps the
  // cast to size_t below from wrapping a negative number.
  const std::int64_t page = std::clamp<std::int64_t>(limit.value_or(100), 1, 500);
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_events WHERE run_id = ?1 AND seq > ?2 ORDER BY seq ASC LIMIT ?3", kEventColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare orchestration event list failed: ", "List orchestration events failed: ",
      "Decode orchestration events failed: "};
  return with_store_lock(database, kLockOrchestrationDatabase, [&](storage::Connection& connection) {
    return storage::query_list_with_capacity(connection, sql, kSentences, static_cast<std::size_t>(page),
                                             decode_run_event_row, run_id, after, page);
  });
}

Result<OrchestrationEvent> append_custom_run_event(storage::Database& database, std::string_view run_id,
                                                   std::string_view event_type,
                                                   const std::optional<std::string>& step_id, json::Value payload,
                                                   const time::Clock& clock) {
  // A refused type returns before the lock is taken or a transaction begun.
  QZ_TRY_VOID(validate_custom_event_type(event_type));
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin orchestration event append failed",
                                           .commit = "Commit orchestration event failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) {
    // The payload is moved out, so this lambda can run only once per call.
    return append_run_event(connection, run_id, step_id, event_type, std::move(payload), now);
  });
}

}  // namespace qz::orchestration
