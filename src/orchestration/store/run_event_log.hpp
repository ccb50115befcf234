#pragma once
// Reading a run's event log page by page, and the one append the interface
// may make: an event of its own custom.* namespace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// The events after `after_seq` (absent or not above 0: from the start), by
// sequence, at most `limit` of them (absent: 100; clamped to 1..500). An
// unknown run has no events. Takes the lock, opens no transaction.
Result<std::vector<OrchestrationEvent>> list_run_events(storage::Database& database, std::string_view run_id,
                                                        std::optional<std::int64_t> after_seq,
                                                        std::optional<std::int64_t> limit);

// What the interface sends to append one event; `payload` defaults to an
// empty object (an explicit null stays null).
struct AppendOrchestrationEventInput {
  std::string run_id;
  std::optional<std::string> step_id;
  std::string event_type;
  json::Value payload = json::Object{};
};

// Appends a custom.* event to a run in any status; the step id is not
// checked against the run's steps. The event is returned for sending after
// the commit.
Result<OrchestrationEvent> append_custom_run_event(storage::Database& database, std::string_view run_id,
                                                   std::string_view event_type,
                                                   const std::optional<std::string>& step_id, json::Value payload,
                                                   const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::AppendOrchestrationEventInput> {
  using R = orchestration::AppendOrchestrationEventInput;
  static constexpr std::string_view name = "AppendOrchestrationEventInput";
  static constexpr auto fields = std::make_tuple(field("runId", &R::run_id), field("stepId", &R::step_id),
                                                 field("eventType", &R::event_type),
                                                 field("payload", &R::payload).with_default());
};

}  // namespace qz::json
