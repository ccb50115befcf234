// Orchestration run quarantine and repair events.
#include "storage/migrations/orchestration_repair_internal.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/time/clock.hpp"
#include "storage/connection.hpp"

namespace qz::storage::migration {

Result<void> append_orchestration_repair_event(Connection& connection, std::string_view run_id,
                                               const std::optional<std::string>& step_id,
                                               std::string_view event_type, const json::Value& payload,
                                               std::int64_t at_ms) {
  const std::string payload_text = json::to_string(payload);
  constexpr std::string_view kAllocateLead = "Allocate orchestration repair event sequence failed: ";
  QZ_TRY(std::int64_t changed,
         with_context(connection.execute("UPDATE orchestration_runs SET last_event_seq = last_event_seq + 1, "
                                         "updated_at = ?2 WHERE id = ?1",
                                         run_id, at_ms),
                      kAllocateLead));
  if (changed != 1) return fail(AppError::database(fmt::format("{}run {} was not found", kAllocateLead, run_id)));
  QZ_TRY(std::optional<std::int64_t> seq,
         with_context(connection.query_value<std::int64_t>("SELECT last_event_seq FROM orchestration_runs WHERE id = ?1",
                                                           run_id),
                      "Read orchestration repair event sequence failed: "));
  QZ_TRY_VOID(with_context(
      connection.execute("INSERT INTO orchestration_events (run_id, seq, step_id, event_type, payload_json, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         run_id, seq.value_or(0), step_id, event_type, payload_text, at_ms),
      "Insert orchestration repair event failed: "));
  return {};
}

Result<void> quarantine_project_key_mismatch(Connection& connection, std::string_view run_id,
                                             std::string_view status,
                                             const std::optional<std::string>& error_message,
                                             std::string_view stored_key,
                                             const std::optional<std::string>& current_key,
                                             std::string_view message, const time::Clock& clock) {
  // Already parked for the same reason: no second event at every start.
  if (status == "waiting_user" && error_message.has_value() && *error_message == message) return {};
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
  payload.insert_or_assign("currentProjectKey", current_key.has_value() ? json::Value(*current_key) : json::Value());
  payload.insert_or_assign("trigger", json::Value("run.lease_identity_mismatch"));
  return append_orchestration_repair_event(connection, run_id, std::nullopt, "run.status_changed",
                                           json::Value(std::move(payload)), now_ms);
}

}  // namespace qz::storage::migration
