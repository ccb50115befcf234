#pragma once
// A run's event log: the one append of the engine, numbered by the shared
// rule of storage/records/orchestration_event_numbering (the start-up repairs
// number theirs the same way, so run and repair events share one sequence).
//
// Inside the caller's immediate transaction, which it rolls back on any
// failure (that also undoes the counter's increment); the append neither
// locks, begins nor commits. Callers emit interface events after the commit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
class Row;
}  // namespace qz::storage

namespace qz::orchestration {

struct OrchestrationEvent {
  std::string run_id;
  std::int64_t seq = 0;
  std::optional<std::string> step_id;  // absent for run-level events
  std::string event_type;              // as passed, untrimmed
  json::Value payload;                 // the caller's value, not the stored text read back
  std::int64_t created_at = 0;         // milliseconds since the Unix epoch
};

// The select list an event row is decoded from, in field order.
inline constexpr std::string_view kEventColumns = "run_id, seq, step_id, event_type, payload_json, created_at";

// Column by column; a malformed payload fails the row as a conversion error
// of its column.
Result<OrchestrationEvent, storage::SqlError> decode_run_event_row(const storage::Row& row);

// A payload value of an optional text: the text, or JSON null when absent
// (payloads never leave a key out).
[[nodiscard]] inline json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Appends the event and returns it with its sequence number. The run's
// updated_at becomes `now_ms`. Failures: the invalid requests "eventType must
// not be empty" (before anything is written) and "run {id} does not exist";
// the storage errors "Allocate orchestration event sequence failed: ", "Read
// orchestration event sequence failed: " and "Insert orchestration event
// failed: " + cause.
Result<OrchestrationEvent> append_run_event(storage::Connection& connection, std::string_view run_id,
                                            const std::optional<std::string>& step_id, std::string_view event_type,
                                            json::Value payload, std::int64_t now_ms);

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::OrchestrationEvent> {
  using R = orchestration::OrchestrationEvent;
  static constexpr std::string_view name = "OrchestrationEvent";
  static constexpr auto fields = std::make_tuple(field("runId", &R::run_id), field("seq", &R::seq),
                                                 field("stepId", &R::step_id), field("eventType", &R::event_type),
                                                 field("payload", &R::payload), field("createdAt", &R::created_at));
};

}  // namespace qz::json
