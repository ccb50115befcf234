#pragma once
// A session's row as it is stored, every column with its value. A start that
// writes the row of an id that already has one takes it first, so that the
// start, when it fails, puts the user's session back as it was: deleting it
// would take its messages, changelog and settings with it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;

struct StoredSessionRow {
  // NULL, INTEGER, REAL or TEXT, as the column held it.
  using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
  std::string session_id;
  // Every column but `id`, in the table's order.
  std::vector<std::pair<std::string, Value>> columns;
};

// The row of `session_id`, or none. On the caller's connection, inside its
// lock.
Result<std::optional<StoredSessionRow>, SqlError> read_stored_session_row(Connection& connection,
                                                                          std::string_view session_id);

// Writes every column of the row back; the number of rows changed (0 when
// the session has no row any more). On the caller's connection, inside its
// lock and transaction.
Result<std::int64_t, SqlError> restore_stored_session_row(Connection& connection, const StoredSessionRow& row);

}  // namespace qz::storage
