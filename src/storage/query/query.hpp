#pragma once
// The shared frame of the main database's record methods.
//
// A record method locks the connection through `Database::with_connection`
// (a poisoned lock fails it with "Lock poisoned: ..." before any statement
// runs), runs its statements with the helpers below on the locked Connection,
// and words every failure as one DatabaseError sentence: its fixed prefix
// followed by the detail (SQLite's message, or the frame's own description of
// a condition it detects: "Query returned no rows", an invalid column index
// or type, an out-of-range integer, invalid UTF-8, a wrong parameter count,
// "execute returned results").
//
// Helpers that several methods share take the Connection (inside the
// caller's lock and transaction), never the Database: the lock is not
// re-entrant.
//
// The Connection overloads take their statement from the connection's cache
// (`Connection::prepare_cached`: prepared on a text's first use, handed back
// reset and unbound when the helper returns, so a read left before its last
// row holds no lock); the Statement overloads run one the caller holds.
// Parameters are bound to ?1..?n in order, and their number must equal the
// statement's parameter count or nothing runs.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "storage/connection.hpp"
#include "storage/query/row.hpp"
#include "storage/sql_error.hpp"
#include "storage/statement.hpp"

namespace qz::storage {

// The detail of a single-row read that found no row.
inline constexpr std::string_view kNoRowsDetail = "Query returned no rows";

// Fails unless the statement takes exactly `given` parameters.
Result<void, SqlError> check_parameter_count(const Statement& statement, int given);

// Checks the parameter count, then binds the values to ?1..?n.
template <class... Args>
Result<void, SqlError> bind_parameters(Statement& statement, const Args&... args) {
  QZ_TRY_VOID(check_parameter_count(statement, static_cast<int>(sizeof...(Args))));
  if constexpr (sizeof...(Args) > 0) return statement.bind_all(args...);
  return {};
}

// An unsigned 64-bit value as an SQLite INTEGER; values beyond the signed
// 64-bit range are refused rather than wrapped.
Result<std::int64_t, SqlError> to_sql_integer(std::uint64_t value);
Result<std::optional<std::int64_t>, SqlError> to_sql_integer(std::optional<std::uint64_t> value);

// Steps a bound statement once, to completion, and resets it (bindings
// included) for the next run; returns the number of rows changed. A
// statement that yields a row fails with "execute returned results".
Result<std::int64_t, SqlError> execute_prepared(Statement& statement);

// Binds (count checked) and runs a statement already prepared (a cached
// one); returns the number of rows changed.
template <class... Args>
Result<std::int64_t, SqlError> execute_with_params(Statement& statement, const Args&... args) {
  QZ_TRY_VOID(bind_parameters(statement, args...));
  return execute_prepared(statement);
}

// Prepares, binds (count checked) and runs one statement on the connection
// or inside its open transaction; returns the number of rows changed.
template <class... Args>
Result<std::int64_t, SqlError> execute_sql_with_params(Connection& connection, std::string_view sql,
                                                       const Args&... args) {
  QZ_TRY(CachedStatement statement, connection.prepare_cached(sql));
  return execute_with_params(*statement, args...);
}

namespace query_detail {

template <class R>
struct ResultParts;
template <class T, class E>
struct ResultParts<Result<T, E>> {
  using value_type = T;
  using error_type = E;
};

template <class Map>
using MappedResult = std::invoke_result_t<Map&, const Row&>;
template <class Map>
using MappedValue = typename ResultParts<std::remove_cvref_t<MappedResult<Map>>>::value_type;

// A mapper may fail with the wrapper's SqlError (worded by the method) or with
// an AppError that it words itself.
template <class Map>
inline constexpr bool kMapperWordsItself =
    std::is_same_v<typename ResultParts<std::remove_cvref_t<MappedResult<Map>>>::error_type, AppError>;

}  // namespace query_detail

// Single-row read: prepare, bind, step once and map the first row (later rows
// are never read). No row gives nullopt; everything else fails with the
// wrapper's error for the caller to word.
// The same on a statement already prepared (a cached one).
template <class Map, class... Args>
auto query_optional_row(Statement& statement, Map&& map, const Args&... args)
    -> Result<std::optional<query_detail::MappedValue<Map>>, SqlError> {
  using T = query_detail::MappedValue<Map>;
  QZ_TRY_VOID(bind_parameters(statement, args...));
  QZ_TRY(bool has_row, statement.step());
  if (!has_row) return std::optional<T>{};
  QZ_TRY(T value, map(Row(statement)));
  return std::optional<T>{std::move(value)};
}
template <class Map, class... Args>
auto query_optional_row(Connection& connection, std::string_view sql, Map&& map, const Args&... args)
    -> Result<std::optional<query_detail::MappedValue<Map>>, SqlError> {
  QZ_TRY(CachedStatement statement, connection.prepare_cached(sql));
  return query_optional_row(*statement, std::forward<Map>(map), args...);
}

// Single-row read whose missing row is a failure with the detail
// "Query returned no rows".
template <class Map, class... Args>
auto query_one_row(Statement& statement, Map&& map, const Args&... args)
    -> Result<query_detail::MappedValue<Map>, SqlError> {
  QZ_TRY(auto value, query_optional_row(statement, std::forward<Map>(map), args...));
  if (!value.has_value()) return fail(SqlError{101 /* SQLITE_DONE */, std::string(kNoRowsDetail)});
  return std::move(*value);
}
template <class Map, class... Args>
auto query_one_row(Connection& connection, std::string_view sql, Map&& map, const Args&... args)
    -> Result<query_detail::MappedValue<Map>, SqlError> {
  QZ_TRY(CachedStatement statement, connection.prepare_cached(sql));
  return query_one_row(*statement, std::forward<Map>(map), args...);
}

// The first column of a single-row read, as one typed Row read (for COUNT,
// EXISTS and one-column lookups).
template <class T, class... Args>
Result<std::optional<T>, SqlError> query_optional_value(Connection& connection, std::string_view sql,
                                                        Result<T, SqlError> (Row::*read)(int) const,
                                                        const Args&... args) {
  return query_optional_row(
      connection, sql, [read](const Row& row) { return (row.*read)(0); }, args...);
}
template <class T, class... Args>
Result<T, SqlError> query_one_value(Connection& connection, std::string_view sql,
                                    Result<T, SqlError> (Row::*read)(int) const, const Args&... args) {
  return query_one_row(
      connection, sql, [read](const Row& row) { return (row.*read)(0); }, args...);
}

// The three prefixes with which a list read words its failures: preparing,
// binding (the parameter count included) and stepping to or mapping a row.
struct ListSentences {
  std::string_view prepare;
  std::string_view query;
  std::string_view row;
};
inline constexpr ListSentences kCommonListSentences{"Prepare failed: ", "Query failed: ", "Row error: "};

// Strict list read: every row mapped in statement order; the first failure
// of a step or a mapping discards the rows collected and fails with the row
// prefix (a mapper that words its own AppError passes it through unchanged).
// `capacity` is how many rows the caller expects (0 when unknown): a large
// listing then fills one allocation instead of moving its records as the
// list grows.
// The same on a statement already prepared (a cached one).
template <class Map, class... Args>
auto query_list_with_capacity(Statement& statement, const ListSentences& sentences, std::size_t capacity, Map&& map,
                              const Args&... args) -> Result<std::vector<query_detail::MappedValue<Map>>> {
  using T = query_detail::MappedValue<Map>;
  QZ_TRY_VOID(with_context(bind_parameters(statement, args...), sentences.query));
  std::vector<T> rows;
  rows.reserve(capacity);
  while (true) {
    QZ_TRY(bool has_row, with_context(statement.step(), sentences.row));
    if (!has_row) break;
    auto mapped = map(Row(statement));
    if (!mapped.has_value()) {
      if constexpr (query_detail::kMapperWordsItself<Map>) {
        return fail(std::move(mapped).error());
      } else {
        return fail(database_error(sentences.row, mapped.error()));
      }
    }
    rows.push_back(std::move(mapped).value());
  }
  return rows;
}
template <class Map, class... Args>
auto query_list_with_capacity(Connection& connection, std::string_view sql, const ListSentences& sentences,
                              std::size_t capacity, Map&& map, const Args&... args)
    -> Result<std::vector<query_detail::MappedValue<Map>>> {
  QZ_TRY(CachedStatement statement, with_context(connection.prepare_cached(sql), sentences.prepare));
  return query_list_with_capacity(*statement, sentences, capacity, std::forward<Map>(map), args...);
}

template <class Map, class... Args>
auto query_list(Connection& connection, std::string_view sql, const ListSentences& sentences, Map&& map,
                const Args&... args) -> Result<std::vector<query_detail::MappedValue<Map>>> {
  return query_list_with_capacity(connection, sql, sentences, 0, std::forward<Map>(map), args...);
}

// Lenient list read: a row that cannot be mapped is dropped and the read goes
// on. SQLite cannot step past a failed step, so a step failure ends the list
// quietly with the rows collected so far. Preparing and binding still fail.
template <class Map, class... Args>
auto query_list_lenient(Connection& connection, std::string_view sql, const ListSentences& sentences, Map&& map,
                        const Args&... args) -> Result<std::vector<query_detail::MappedValue<Map>>> {
  using T = query_detail::MappedValue<Map>;
  QZ_TRY(CachedStatement cached, with_context(connection.prepare_cached(sql), sentences.prepare));
  Statement& statement = *cached;
  QZ_TRY_VOID(with_context(bind_parameters(statement, args...), sentences.query));
  std::vector<T> rows;
  while (true) {
    auto has_row = statement.step();
    if (!has_row.has_value() || !*has_row) break;
    auto mapped = map(Row(statement));
    if (mapped.has_value()) rows.push_back(std::move(mapped).value());
  }
  return rows;
}

// DatabaseError "<lead>Query returned no rows".
AppError no_rows_error(std::string_view lead);

}  // namespace qz::storage
