/*
 * Answers two questions about a session id: whether one of three orchestration tables holds it,
 * and what its row in the managed-session table says. The Database forms answer blank ids first,
 * then run the query inside with_connection, and use a flag set by the callback to tell an
 * unusable lock from a failed query. The binding lookup also has a Connection form, in which the
 * Database form ends.
 */
#include "storage/records/managed_session_binding.hpp"

#include <cstdint>
#include <string>

#include "core/white_space.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::storage {
namespace managed_session_binding_detail {

// One statement, so the three tables are read in one snapshot.
constexpr std::string_view kBindingSql =
    "SELECT EXISTS (SELECT 1 FROM orchestration_managed_sessions WHERE session_id = ?1) "
    "OR EXISTS (SELECT 1 FROM orchestration_step_attempts WHERE session_id = ?1) "
    "OR EXISTS (SELECT 1 FROM orchestration_review_executions WHERE session_id = ?1)";

// The column order is fixed by the indexes 0 to 5 in read_marker_row. The settling time itself is
// not returned: IS NOT NULL reduces it to 0 or 1 for the boolean column.
constexpr std::string_view kMarkerSql =
    "SELECT session_id, run_id, step_id, attempt, purpose, settled_at IS NOT NULL FROM orchestration_managed_sessions "
    "WHERE session_id = ?1";

Result<ManagedSessionMarker, SqlError> read_marker_row(const Row& row) {
  ManagedSessionMarker marker;
  QZ_TRY(marker.session_id, row.text(0));
  QZ_TRY(marker.run_id, row.text(1));
  QZ_TRY(marker.step_id, row.text(2));
  QZ_TRY(marker.attempt, row.int64(3));
  QZ_TRY(marker.purpose, row.text(4));
  QZ_TRY(marker.settled, row.boolean(5));
  return marker;
}

Result<bool, SqlError> read_binding(Connection& connection, std::string_view session_id) {
  QZ_TRY(CachedStatement statement, connection.prepare_cached(kBindingSql));
  // One bind serves all three subqueries, because they share the parameter ?1.
  QZ_TRY_VOID(statement->bind(1, session_id));
  QZ_TRY(bool has_row, statement->step());
  return has_row && statement->column_int64(0) != 0;
}

}  // namespace managed_session_binding_detail

// Takes the id as given: the blank check sits in the Database form, so a blank id passed here does
// run the query.
Result<bool> find_managed_session_binding(Connection& connection, std::string_view session_id) {
  // Every session list asks once per row: the statement is kept prepared.
  auto value = managed_session_binding_detail::read_binding(connection, session_id);
  if (!value) return fail(AppError::database("Read managed session lookup failed: " + value.error().message));
  return *value;
}

// A blank id names no session: answered without the lock.
bool blank_session_id(std::string_view session_id) { return trim_white_space(session_id).empty(); }

Result<bool> find_managed_session_binding(Database& database, std::string_view session_id) {
  if (blank_session_id(session_id)) return false;
  // Set as the callback's first act, so a failure with this still false came from with_connection
  // itself and not from the query.
  bool ran = false;
  auto found = database.with_connection([&](Connection& connection) -> Result<bool> {
    ran = true;
    return find_managed_session_binding(connection, session_id);
  });
  // All the conditions are needed. A query failure has ran set and keeps its own text, and a
  // failure before the callback with an unpoisoned lock is passed on unchanged.
  if (!found && !ran && database.is_poisoned()) {
    return fail(AppError::database("Lock managed session lookup failed: poisoned mutex"));
  }
  return found;
}

Result<std::optional<ManagedSessionMarker>> read_managed_session_marker(Database& database,
                                                                        std::string_view session_id) {
  if (blank_session_id(session_id)) return std::optional<ManagedSessionMarker>{};
  bool ran = false;
  auto found = database.with_connection([&](Connection& connection) -> Result<std::optional<ManagedSessionMarker>> {
    ran = true;
    auto marker = query_optional_row(connection, managed_session_binding_detail::kMarkerSql,
                                     managed_session_binding_detail::read_marker_row, std::string(session_id));
    if (!marker) return fail(AppError::database("Read managed session marker failed: " + marker.error().message));
    // The inner optional is moved out whole, so a missing row becomes an empty optional inside a
    // success, not a failure.
    return std::move(*marker);
  });
  if (!found && !ran && database.is_poisoned()) {
    return fail(AppError::database("Lock managed session marker failed: poisoned mutex"));
  }
  return found;
}

}  // namespace qz::storage
