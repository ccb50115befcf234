#pragma once
// Start-up repairs of orchestration runs: the project-key convergence with
// its transaction, the quarantine of runs whose project can no longer be
// matched, and the repair events they append to a run's event log.
//
// All of them take the bare connection that the start-up schema run is
// migrating; the quarantine and the event append run inside the
// convergence's transaction and open none of their own. No interface event
// is emitted. `clock` gives "now" (milliseconds since the Unix epoch).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::json {
class Value;
}
namespace qz::time {
class Clock;
}
namespace qz::storage {
class Connection;
}

namespace qz::storage::migration {

// Runs the convergence in one "BEGIN IMMEDIATE" transaction: every change of
// it persists, or (on any failure, rolled back) none does.
Result<void> migrate_orchestration_project_keys(Connection& connection, const time::Clock& clock);

// Fills in missing project keys, parks runs whose project identity changed
// or can no longer be checked, fails unfinished runs whose checkout is gone
// and that never had a key, fails every unfinished run but one per project,
// and installs the unique index and triggers that keep the rule. Inside the
// caller's transaction.
Result<void> converge_orchestration_project_keys(Connection& connection, const time::Clock& clock);

// Parks the run in 'waiting_user' with `message` and appends its
// "run.status_changed" event; does nothing when the run is already parked
// with the same message.
Result<void> quarantine_project_key_mismatch(Connection& connection, std::string_view run_id,
                                             std::string_view status,
                                             const std::optional<std::string>& error_message,
                                             std::string_view stored_key,
                                             const std::optional<std::string>& current_key,
                                             std::string_view message, const time::Clock& clock);

// Appends one event to the run's log: raises last_event_seq by one (and sets
// updated_at to `at_ms`), then inserts the event under that number.
Result<void> append_orchestration_repair_event(Connection& connection, std::string_view run_id,
                                               const std::optional<std::string>& step_id,
                                               std::string_view event_type, const json::Value& payload,
                                               std::int64_t at_ms);

}  // namespace qz::storage::migration
