/*
 * Holds the non-template steps behind the query helpers: comparing the parameter count before
 * binding, range-checking unsigned values for SQLite's signed integers, and running a bound
 * statement with a single step. Failures come back as SqlError values, except that no_rows_error
 * builds a finished AppError.
 */
#include "storage/query/query.hpp"

#include <fmt/format.h>

#include <limits>

#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {

Result<void, SqlError> check_parameter_count(const Statement& statement, int given) {
  const int expected = sqlite_api().bind_parameter_count(statement.handle());
  if (expected != given) {
    return fail(SqlError{
        SQLITE_RANGE, fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, expected)});
  }
  return {};
}

Result<std::int64_t, SqlError> to_sql_integer(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(SqlError{SQLITE_RANGE, fmt::format("Integer {} is out of range for an SQLite INTEGER", value)});
  }
  return static_cast<std::int64_t>(value);
}

Result<std::optional<std::int64_t>, SqlError> to_sql_integer(std::optional<std::uint64_t> value) {
  if (!value.has_value()) return std::optional<std::int64_t>{};
  QZ_TRY(std::int64_t integer, to_sql_integer(*value));
  return std::optional<std::int64_t>{integer};
}

Result<std::int64_t, SqlError> execute_prepared(Statement& statement) {
  auto has_row = statement.step();
  if (!has_row.has_value()) return fail(std::move(has_row).error());
  if (*has_row) {
    // Ends the read before refusing, so the statement does not stay open on its first row.
    statement.reset();
    return fail(SqlError{SQLITE_MISUSE, "execute returned results"});
  }
  // The connection's counter covers its latest completed INSERT, UPDATE or DELETE, so it is read
  // before another statement runs.
  const auto changed = static_cast<std::int64_t>(sqlite_api().changes64(sqlite_api().db_handle(statement.handle())));
  statement.reset();
  return changed;
}

AppError no_rows_error(std::string_view lead) {
  return database_error(lead, SqlError{SQLITE_DONE, std::string(kNoRowsDetail)});
}

}  // namespace qz::storage
