/*
 * Turns leftover 'connected' rows into 'closed' ones with a single UPDATE, so no row is read first
 * and the statement's change count is the result.
 */
#include "sessions/store/session_cleanup.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::sessions {

Result<std::uint64_t> close_orphaned_connected_sessions(storage::Database& database, std::string_view closed_at) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::uint64_t> {
    // Both conditions sit in the WHERE, so a repeat run skips rows it has already closed and keeps
    // their first closed_at.
    QZ_TRY(std::int64_t closed,
           storage::with_context(storage::execute_sql_with_params(connection,
                                                "UPDATE sessions SET status = 'closed', closed_at = ?1 "
                                                "WHERE status = 'connected' AND was_open = 0",
                                                closed_at),
                        "close_orphaned_connected_sessions failed: "));
    return static_cast<std::uint64_t>(closed);
  });
}

}  // namespace qz::sessions
