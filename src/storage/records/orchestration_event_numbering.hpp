#pragma once
// The one numbering rule of a run's event log, shared by every writer of
// orchestration_events (the engine's appends and the start-up repairs): the
// run row's last_event_seq is raised by one (its updated_at set to the
// event's time), read back, and the event is inserted under that number.
// No MAX(seq) scan, no gaps: the caller's transaction holds the increment,
// and its rollback after a failure restores the counter.
//
// Inside the caller's transaction; never begins, commits or locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;

struct NumberedEvent {
  std::string_view run_id;
  const std::optional<std::string>& step_id;  // NULL when absent
  std::string_view event_type;
  std::string_view payload_json;  // compact JSON text
  std::int64_t at_ms = 0;         // milliseconds since the Unix epoch
};

// Which statement of the append failed, for the caller to word.
enum class EventNumberingStep : std::uint8_t { kAllocate, kReadSequence, kInsert };

struct EventNumberingFailure {
  EventNumberingStep step = EventNumberingStep::kAllocate;
  // Absent when the allocation changed no row: the run does not exist.
  std::optional<SqlError> error;
};

// The allocated sequence number of the inserted event.
Result<std::int64_t, EventNumberingFailure> append_numbered_orchestration_event(Connection& connection,
                                                                                const NumberedEvent& event);

}  // namespace qz::storage
