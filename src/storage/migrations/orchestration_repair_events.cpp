// Orchestration run quarantine and repair events.
#include "storage/migrations/orchestration_repair_internal.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/time/clock.hpp"
#include "storage/connection.hpp"
#include "storage/records/orchestration_event_numbering.hpp"

namespace qz::storage::migration {

// The number comes from the run's own counter, so successive calls for one run produce consecutive
// events in call order. Callers rely on this to put approvals before steps and the run last.
Result<void> append_orchestration_repair_event(Connection& connection, std::string_view run_id,
                                               const std::optional<std::string>& step_id,
                                               std::string_view event_type, const json::Value& payload,
                                               std::int64_t at_ms) {
  const std::string payload_text = json::to_string(payload);
  constexpr std::string_view kAllocateLead = "Allocate orchestration repair event sequence failed: ";
  auto appended = append_numbered_orchestration_event(connection, {run_id, step_id, event_type, payload_text, at_ms});
  if (appended) return {};
  const EventNumberingFailure& failure = appended.error();
  // A failure without an SQL error means that no run with this id exists. It has to be handled
  // before the switch, whose cases dereference failure.error.
  if (!failure.error) return fail(AppError::database(fmt::format("{}run {} was not found", kAllocateLead, run_id)));
  switch (failure.step) {
    case EventNumberingStep::kAllocate:
      return fail(database_error(kAllocateLead, *failure.error));
    case EventNumberingStep::kReadSequence:
      return fail(database_error("Read orchestration repair event sequence failed: ", *failure.error));
    // Leaves the switch for the shared return below, which reports the failure as one of the
    // insert.
    case EventNumberingStep::kInsert:
      break;
  }
  return fail(database_error("Insert orchestration repair event failed: ", *failure.error));
}

// Changes status, message and time but leaves project_key alone, so the run still holds its
// project. A run already in 'waiting_user' with another message is updated again and gets an event
// whose "from" and "to" are both 'waiting_user'.
Result<void> quarantine_project_key_mismatch(Connection& connection, std::string_view run_id,
                                             std::string_view status,
                                             const std::optional<std::string>& error_message,
                                             std::string_view stored_key,
                                             const std::optional<std::string>& current_key,
                                             std::string_view message, const time::Clock& clock) {
  // Already parked for the same reason: no second event at every start.
  if (status == "waiting_user" && error_message.has_value() && *error_message == message) return {};
  // Used for both the row and the event, so the append, which sets updated_at as well, writes the
  // same value again.
  const std::int64_t now_ms = time::unix_millis(clock);
  QZ_TRY_VOID(with_context(connection.execute("UPDATE orchestration_runs SET status = 'waiting_user', "
                                              "error_message = ?2, updated_at = ?3 WHERE id = ?1",
                                              run_id, message, now_ms),
                           "Quarantine orchestration project-key mismatch failed: "));
  json::Object payload;
  payload.insert_or_assign("from", json::Value(status));
  payload.insert_or_assign("to", json::Value("waiting_user"));
  payload.insert_or_assign("error", json::Value(message));
  payload.insert_or_assign("storedProjectKey", json::Value(stored_key));
  // The key is present even when the path could not be resolved; it then holds a
  // default-constructed value, which sets that case apart from a changed identity.
  payload.insert_or_assign("currentProjectKey", current_key.has_value() ? json::Value(*current_key) : json::Value());
  payload.insert_or_assign("trigger", json::Value("run.lease_identity_mismatch"));
  return append_orchestration_repair_event(connection, run_id, std::nullopt, "run.status_changed",
                                           json::Value(std::move(payload)), now_ms);
}

}  // namespace qz::storage::migration
