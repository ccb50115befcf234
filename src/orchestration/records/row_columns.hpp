#pragma once
// Decoding a row by column position into a tuple or a record whose fields
// are in select-list order, each column by the kind its C++ type names:
//
//   std::string                  text (TEXT, UTF-8 checked)
//   std::optional<std::string>   optional text
//   std::int64_t                 integer (a REAL is refused, never truncated)
//   std::optional<std::int64_t>  optional integer
//   double                       real (INTEGER widened, or REAL)
//   bool                         flag (INTEGER, true when not 0)
//   std::optional<bool>          optional flag
//
// The first column that fails ends the row with the SQLite layer's error.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/result.hpp"
#include "storage/query/row.hpp"
#include "storage/sql_error.hpp"

namespace qz::orchestration {

template <class T>
Result<T, storage::SqlError> read_column(const storage::Row& row, int column);

template <>
inline Result<std::string, storage::SqlError> read_column<std::string>(const storage::Row& row, int column) {
  return row.text(column);
}
template <>
inline Result<std::optional<std::string>, storage::SqlError> read_column<std::optional<std::string>>(
    const storage::Row& row, int column) {
  return row.optional_text(column);
}
template <>
inline Result<std::int64_t, storage::SqlError> read_column<std::int64_t>(const storage::Row& row, int column) {
  return row.int64(column);
}
template <>
inline Result<std::optional<std::int64_t>, storage::SqlError> read_column<std::optional<std::int64_t>>(
    const storage::Row& row, int column) {
  return row.optional_int64(column);
}
template <>
inline Result<double, storage::SqlError> read_column<double>(const storage::Row& row, int column) {
  return row.real(column);
}
template <>
inline Result<bool, storage::SqlError> read_column<bool>(const storage::Row& row, int column) {
  return row.boolean(column);
}
template <>
inline Result<std::optional<bool>, storage::SqlError> read_column<std::optional<bool>>(const storage::Row& row,
                                                                                       int column) {
  QZ_TRY(std::optional<std::int64_t> value, row.optional_int64(column));
  if (!value) return std::optional<bool>{};
  return std::optional<bool>{*value != 0};
}

namespace row_columns_detail {

template <class... Ts, std::size_t... I>
Result<std::tuple<Ts...>, storage::SqlError> decode_in_order(const storage::Row& row, std::index_sequence<I...>) {
  std::tuple<Ts...> values;
  std::optional<storage::SqlError> failure;
  const auto read_one = [&]<std::size_t Index, class T>() {
    if (failure) return;  // later columns are not read
    auto value = read_column<T>(row, static_cast<int>(Index));
    if (value) {
      std::get<Index>(values) = std::move(*value);
    } else {
      failure = std::move(value).error();
    }
  };
  (read_one.template operator()<I, Ts>(), ...);
  if (failure) return fail(std::move(*failure));
  return values;
}

}  // namespace row_columns_detail

template <class... Ts>
Result<std::tuple<Ts...>, storage::SqlError> decode_columns(const storage::Row& row) {
  return row_columns_detail::decode_in_order<Ts...>(row, std::index_sequence_for<Ts...>{});
}

// A record built from its fields in order (the field types name the kinds).
template <class Record, class... Ts>
Result<Record, storage::SqlError> decode_record(const storage::Row& row) {
  QZ_TRY(auto values, decode_columns<Ts...>(row));
  return std::make_from_tuple<Record>(std::move(values));
}

}  // namespace qz::orchestration
