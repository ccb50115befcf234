/*
 * Appends events to a run's log and decodes stored event rows. An append checks the event type,
 * turns the payload into column text and leaves numbering and insertion to the storage layer,
 * whose failures are reworded here by the step that failed. Decoding reads by position, so its
 * indexes must change together with kEventColumns.
 */
#include "orchestration/records/run_events.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/json_column.hpp"
#include "storage/query/row.hpp"
#include "storage/records/orchestration_event_numbering.hpp"

namespace qz::orchestration {

Result<OrchestrationEvent, storage::SqlError> decode_run_event_row(const storage::Row& row) {
  OrchestrationEvent event;
  QZ_TRY(event.run_id, row.text(0));
  QZ_TRY(event.seq, row.int64(1));
  QZ_TRY(event.step_id, row.optional_text(2));
  QZ_TRY(event.event_type, row.text(3));
  QZ_TRY(event.payload, read_json_column(row, 4));
  QZ_TRY(event.created_at, row.int64(5));
  return event;
}

Result<OrchestrationEvent> append_run_event(storage::Connection& connection, std::string_view run_id,
                                            const std::optional<std::string>& step_id, std::string_view event_type,
                                            json::Value payload, std::int64_t now_ms) {
  // A type of only white space counts as empty, yet the text is not trimmed: " x " passes and
  // keeps its spaces.
  if (trim_white_space(event_type).empty()) return fail(invalid_orchestration_request("eventType must not be empty"));
  QZ_TRY(const std::string payload_text, encode_json_column(payload, "event payload"));
  auto appended =
      storage::append_numbered_orchestration_event(connection, {run_id, step_id, event_type, payload_text, now_ms});
  if (!appended) {
    const storage::EventNumberingFailure& failure = appended.error();
    // A failure that carries no SQLite error is the missing run, so it becomes an invalid request
    // and not a database error.
    if (!failure.error) return fail(invalid_orchestration_request(fmt::format("run {} does not exist", run_id)));
    switch (failure.step) {
      case storage::EventNumberingStep::kAllocate:
        return fail(storage::database_error("Allocate orchestration event sequence failed: ", *failure.error));
      case storage::EventNumberingStep::kReadSequence:
        return fail(storage::database_error("Read orchestration event sequence failed: ", *failure.error));
      // Leaves the switch for the insert wording below.
      case storage::EventNumberingStep::kInsert:
        break;
    }
    return fail(storage::database_error("Insert orchestration event failed: ", *failure.error));
  }
  // The payload is moved only now, since encoding it above needed the value intact.
  return OrchestrationEvent{std::string(run_id),     *appended,          step_id,
                            std::string(event_type), std::move(payload), now_ms};
}

}  // namespace qz::orchestration
