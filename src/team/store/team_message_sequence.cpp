/*
 * Reads and raises the message counter in a run's team_run_control row, each inside one
 * with_connection call. Neither function creates the row: a raise for a run without one succeeds
 * and stores nothing, and a later read gives nullopt.
 */
#include "team/store/team_message_sequence.hpp"

#include <algorithm>
#include <limits>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/relaxed_sync.hpp"

namespace qz::team {

Result<std::optional<std::uint64_t>> read_team_message_sequence(storage::Database& database, std::string_view run_id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<std::uint64_t>> {
    QZ_TRY(std::optional<std::optional<std::uint64_t>> stored,
           storage::with_context(storage::query_optional_value(
                                     connection, "SELECT message_sequence FROM team_run_control WHERE run_id = ?1",
                                     &storage::Row::optional_non_negative, run_id),
                                 "Read Team message counter failed: "));
    // The outer optional is empty without a row and the inner one on NULL; both reach the caller
    // as nullopt.
    if (!stored.has_value()) return std::optional<std::uint64_t>{};
    return *stored;
  });
}

Result<void> raise_team_message_sequence(storage::Database& database, std::string_view run_id, std::uint64_t sequence) {
  // Clamped before the cast, since a larger value would turn negative and lose against the stored
  // one in max().
  const auto stored = static_cast<std::int64_t>(
      std::min<std::uint64_t>(sequence, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    return storage::with_relaxed_sync(connection, [&]() -> Result<void> {
      // SQLite's two-argument max() yields NULL if either side is NULL, so without coalesce a NULL
      // counter could never be raised.
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(connection,
                                           "UPDATE team_run_control SET message_sequence = "
                                           "max(coalesce(message_sequence, 0), ?2) WHERE run_id = ?1",
                                           run_id, stored),
          "Store Team message counter failed: "));
      return {};
    });
  });
}

}  // namespace qz::team
