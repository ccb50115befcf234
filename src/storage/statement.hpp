#pragma once
// Statement: one prepared SQLite statement (move-only; finalized when
// destroyed). Values enter only through bound parameters, never through the
// SQL text. Parameter indexes are 1-based and column indexes 0-based, as in
// SQLite.
//
//   QZ_TRY(auto stmt, with_context(conn.prepare("SELECT id, model FROM sessions WHERE project_path = ?1"), lead));
//   QZ_TRY_VOID(with_context(stmt.bind_all(path), lead));
//   while (true) {
//     QZ_TRY(bool row, with_context(stmt.step(), lead));
//     if (!row) break;
//     auto id = stmt.get<std::string>(0);
//     auto model = stmt.get<std::optional<std::string>>(1);
//   }
//
// A Statement must not outlive the Connection that prepared it, and is used
// only under that connection's lock.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qz::storage {

namespace statement_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace statement_detail

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds one value: integers and bool as INTEGER, floating point as REAL,
  // text as TEXT (copied), std::nullopt or an empty optional as NULL.
  template <class T>
  Result<void, SqlError> bind(int index, const T& value);
  // Binds the arguments to parameters 1..n in order.
  template <class... Args>
  Result<void, SqlError> bind_all(const Args&... args);

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool, SqlError> step();
  // Steps to the end, ignoring any rows; returns the number of rows changed.
  Result<std::int64_t, SqlError> run();
  // Makes the statement ready to run again; bindings are cleared too.
  void reset();

  [[nodiscard]] int column_count() const;
  [[nodiscard]] bool is_null(int column) const;
  [[nodiscard]] std::int64_t column_int64(int column) const;
  [[nodiscard]] double column_double(int column) const;
  // The column as UTF-8 text; NULL reads as "".
  [[nodiscard]] std::string column_text(int column) const;

  // Typed read of the current row: std::int64_t, int, bool, double,
  // std::string, or std::optional of one of them (NULL reads as nullopt).
  template <class T>
  [[nodiscard]] T get(int column) const;

  [[nodiscard]] sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  Result<void, SqlError> bind_int64(int index, std::int64_t value);
  Result<void, SqlError> bind_double(int index, double value);
  Result<void, SqlError> bind_text(int index, std::string_view value);
  Result<void, SqlError> bind_null(int index);
  [[nodiscard]] SqlError last_error(int code) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

template <class T>
Result<void, SqlError> Statement::bind(int index, const T& value) {
  if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
    return bind_null(index);
  } else if constexpr (statement_detail::IsOptional<T>::value) {
    if (!value.has_value()) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) < sizeof(std::int64_t) || std::is_signed_v<T>,
                  "unsigned 64-bit values must be range-checked before binding");
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bind_double(index, static_cast<double>(value));
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "unsupported parameter type");
    return bind_text(index, std::string_view(value));
  }
}

template <class... Args>
Result<void, SqlError> Statement::bind_all(const Args&... args) {
  Result<void, SqlError> result;
  int index = 0;
  // Stops at the first failing bind.
  (void)((result = bind(++index, args), result.has_value()) && ...);
  return result;
}

template <class T>
T Statement::get(int column) const {
  if constexpr (statement_detail::IsOptional<T>::value) {
    if (is_null(column)) return std::nullopt;
    return get<typename T::value_type>(column);
  } else if constexpr (std::is_same_v<T, bool>) {
    return column_int64(column) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(column_int64(column));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(column_double(column));
  } else {
    static_assert(std::is_same_v<T, std::string>, "unsupported column type");
    return column_text(column);
  }
}

}  // namespace qz::storage
