#include "team/store/team_message_sequence.hpp"

#include <algorithm>
#include <limits>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/relaxed_sync.hpp"

namespace qz::storage {

Result<std::optional<std::uint64_t>> read_team_message_sequence(Database& database, std::string_view run_id) {
  return database.with_connection([&](Connection& connection) -> Result<std::optional<std::uint64_t>> {
    QZ_TRY(
        std::optional<std::optional<std::uint64_t>> stored,
        with_context(query_optional_value(connection, "SELECT message_sequence FROM team_run_control WHERE run_id = ?1",
                                          &Row::optional_non_negative, run_id),
                     "Read Team message counter failed: "));
    if (!stored.has_value()) return std::optional<std::uint64_t>{};
    return *stored;
  });
}

Result<void> raise_team_message_sequence(Database& database, std::string_view run_id, std::uint64_t sequence) {
  const auto stored = static_cast<std::int64_t>(
      std::min<std::uint64_t>(sequence, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return database.with_connection([&](Connection& connection) -> Result<void> {
    return with_relaxed_sync(connection, [&]() -> Result<void> {
      QZ_TRY_VOID(with_context(execute_sql_with_params(connection,
                                                       "UPDATE team_run_control SET message_sequence = "
                                                       "max(coalesce(message_sequence, 0), ?2) WHERE run_id = ?1",
                                                       run_id, stored),
                               "Store Team message counter failed: "));
      return {};
    });
  });
}

}  // namespace qz::storage
