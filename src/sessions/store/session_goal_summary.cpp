/*
 * Reads one nullable column by session id and folds two kinds of absence into one empty optional.
 */
#include "sessions/store/session_goal_summary.hpp"

#include <utility>

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::sessions {

Result<std::optional<std::string>> get_session_goal_summary(storage::Database& database, std::string_view session_id) {
  QZ_TRY(auto row, database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(
        storage::query_optional_value(connection, "SELECT goal_summary FROM sessions WHERE id = ?1",
                                      &storage::Row::optional_text, session_id),
        "Load session goal failed: ");
  }));
  // The outer optional tells whether a row exists, the inner one whether its goal is non-NULL, so
  // the outer must be tested before it is dereferenced.
  if (!row.has_value()) return std::optional<std::string>{};
  return std::move(*row);
}

}  // namespace qz::sessions
