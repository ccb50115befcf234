/*
 * Reads typed values from the row a statement currently stands on, checking the storage class
 * first because SQLite's own column functions convert silently. A Row method passes the statement
 * handle and column to a row_detail helper, which checks the index, then the class, and only then
 * fetches the value; the method adds its own range or NULL rule. Failures are returned as SqlError
 * with the column index in the message. Nothing here steps the statement, so the caller must
 * already have stepped to a row.
 */
#include "storage/query/row.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "core/utf8.hpp"
#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {

namespace row_detail {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    // SQLite has five storage classes, so what remains here is SQLITE_BLOB.
    default:
      return "Blob";
  }
}

std::string_view column_name(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite_api().column_name(stmt, column);
  // SQLite may return a null name, for example when memory runs out, and a string_view must not be
  // built from a null pointer.
  return name != nullptr ? std::string_view(name) : std::string_view("?");
}

// Takes the type from the caller instead of asking SQLite again, which also lets text and real
// report a NULL they have already detected.
SqlError type_failure(sqlite3_stmt* stmt, int column, int type) {
  return SqlError{SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}",
                                               storage_class_name(type), column, column_name(stmt, column))};
}

SqlError range_failure(sqlite3_stmt* stmt, int column, std::int64_t value) {
  return SqlError{SQLITE_RANGE, fmt::format("Integer {} out of range at index: {}, name: {}", value, column,
                                            column_name(stmt, column))};
}

// Text of the right storage class that is no UTF-8 is a conversion failure,
// described by its first ill-formed sequence.
SqlError utf8_failure(std::string_view text, int column) {
  std::size_t at = 0;
  while (at < text.size()) {
    // A length of 0 marks an ill-formed sequence and must end the walk, since at would no longer
    // advance. For the bytes a, b, 0xFF the walk takes 1 and 1, then stops, and the message says
    // index 2, a byte offset.
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) break;
    at += length;
  }
  return SqlError{SQLITE_MISMATCH,
                  fmt::format("Conversion error from type Text at index: {}, invalid UTF-8 sequence of {} bytes from "
                              "index {}",
                              column, utf8_ill_formed_length(text, at), at)};
}

// The storage class of an existing column, or the invalid-index failure.
Result<int, SqlError> checked_type(sqlite3_stmt* stmt, int column) {
  const int count = sqlite_api().column_count(stmt);
  // SQLite leaves the result of reading a column outside the row undefined, so the index is
  // checked before anything is fetched. A row of 3 columns accepts 0 to 2.
  if (column < 0 || column >= count) {
    return fail(
        SqlError{SQLITE_RANGE, fmt::format("Invalid column index: {} (the row has {} columns)", column, count)});
  }
  return sqlite_api().column_type(stmt, column);
}

Result<std::optional<std::int64_t>, SqlError> nullable_integer(sqlite3_stmt* stmt, int column) {
  QZ_TRY(int type, checked_type(stmt, column));
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  // No conversion is attempted: a stored Real 3.0 or Text '3' fails even though its value is
  // whole.
  if (type != SQLITE_INTEGER) return fail(type_failure(stmt, column, type));
  return std::optional<std::int64_t>{sqlite_api().column_int64(stmt, column)};
}

// Unlike nullable_integer, a NULL fails here, reported as type Null.
Result<std::int64_t, SqlError> required_integer(sqlite3_stmt* stmt, int column) {
  QZ_TRY(int type, checked_type(stmt, column));
  if (type != SQLITE_INTEGER) return fail(type_failure(stmt, column, type));
  return static_cast<std::int64_t>(sqlite_api().column_int64(stmt, column));
}

// The column's text as a view into the statement's row (valid until the row
// moves on), or nullopt for NULL; checked for its storage class and UTF-8.
Result<std::optional<std::string_view>, SqlError> nullable_text_view(sqlite3_stmt* stmt, int column) {
  QZ_TRY(int type, checked_type(stmt, column));
  if (type == SQLITE_NULL) return std::optional<std::string_view>{};
  if (type != SQLITE_TEXT) return fail(type_failure(stmt, column, type));
  const auto* bytes = reinterpret_cast<const char*>(sqlite_api().column_text(stmt, column));
  // The length is asked for after column_text, the order SQLite recommends, and is a byte count,
  // so text with an embedded NUL is kept whole.
  const std::string_view text(bytes != nullptr ? bytes : "",
                              static_cast<std::size_t>(sqlite_api().column_bytes(stmt, column)));
  if (!is_valid_utf8(text)) return fail(utf8_failure(text, column));
  return std::optional<std::string_view>{text};
}

Result<std::optional<double>, SqlError> nullable_real(sqlite3_stmt* stmt, int column) {
  QZ_TRY(int type, checked_type(stmt, column));
  if (type == SQLITE_NULL) return std::optional<double>{};
  // Integers are accepted as reals, so a stored 3 reads as 3.0. Beyond 2^53 the conversion may
  // round.
  if (type == SQLITE_INTEGER)
    return std::optional<double>{static_cast<double>(sqlite_api().column_int64(stmt, column))};
  if (type != SQLITE_FLOAT) return fail(type_failure(stmt, column, type));
  return std::optional<double>{sqlite_api().column_double(stmt, column)};
}

}  // namespace row_detail

// The text is copied once, straight from the row into the result.
Result<std::string, SqlError> Row::text(int column) const {
  sqlite3_stmt* stmt = statement_->handle();
  QZ_TRY(auto value, row_detail::nullable_text_view(stmt, column));
  // The helper treats NULL as a normal answer; a required text turns it into a type failure.
  if (!value.has_value()) return fail(row_detail::type_failure(stmt, column, SQLITE_NULL));
  return Result<std::string, SqlError>(std::in_place, *value);
}

Result<std::optional<std::string>, SqlError> Row::optional_text(int column) const {
  QZ_TRY(auto value, row_detail::nullable_text_view(statement_->handle(), column));
  if (!value.has_value()) return std::optional<std::string>{};
  // The first tag selects the Result's value and the second the optional's, so the string is built
  // in place from the view.
  return Result<std::optional<std::string>, SqlError>(std::in_place, std::in_place, *value);
}

Result<std::int32_t, SqlError> Row::int32(int column) const {
  QZ_TRY(std::int64_t value, row_detail::required_integer(statement_->handle(), column));
  // Compared while still 64 bits wide: 2147483648 is refused instead of wrapping to a negative
  // number.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return fail(row_detail::range_failure(statement_->handle(), column, value));
  }
  return static_cast<std::int32_t>(value);
}

Result<std::uint32_t, SqlError> Row::uint32(int column) const {
  QZ_TRY(std::int64_t value, row_detail::required_integer(statement_->handle(), column));
  // 4294967295 passes, while 4294967296 and -1 fail.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return fail(row_detail::range_failure(statement_->handle(), column, value));
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::int64_t, SqlError> Row::int64(int column) const {
  return row_detail::required_integer(statement_->handle(), column);
}

Result<std::optional<std::int64_t>, SqlError> Row::optional_int64(int column) const {
  return row_detail::nullable_integer(statement_->handle(), column);
}

Result<std::uint64_t, SqlError> Row::non_negative(int column) const {
  QZ_TRY(std::int64_t value, row_detail::required_integer(statement_->handle(), column));
  // The sign is tested before the cast, which would turn -1 into 18446744073709551615. No upper
  // check is needed, as a non-negative signed value always fits.
  if (value < 0) return fail(row_detail::range_failure(statement_->handle(), column, value));
  return static_cast<std::uint64_t>(value);
}

Result<std::optional<std::uint64_t>, SqlError> Row::optional_non_negative(int column) const {
  QZ_TRY(auto value, row_detail::nullable_integer(statement_->handle(), column));
  // NULL stays an empty optional, distinct from a stored 0; a negative value still fails.
  if (!value.has_value()) return std::optional<std::uint64_t>{};
  if (*value < 0) return fail(row_detail::range_failure(statement_->handle(), column, *value));
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(*value)};
}

Result<bool, SqlError> Row::boolean(int column) const {
  QZ_TRY(std::int64_t value, row_detail::required_integer(statement_->handle(), column));
  // Any non-zero integer counts as true, 2 and -1 included; NULL is a failure, not false.
  return value != 0;
}

// Goes through int32, so a value such as 4294967296 is a range failure here, whereas boolean reads
// it as true.
Result<bool, SqlError> Row::flag32(int column) const {
  QZ_TRY(std::int32_t value, int32(column));
  return value != 0;
}

Result<double, SqlError> Row::real(int column) const {
  sqlite3_stmt* stmt = statement_->handle();
  QZ_TRY(auto value, row_detail::nullable_real(stmt, column));
  if (!value.has_value()) return fail(row_detail::type_failure(stmt, column, SQLITE_NULL));
  return *value;
}

Result<std::optional<double>, SqlError> Row::optional_real(int column) const {
  return row_detail::nullable_real(statement_->handle(), column);
}

Result<std::uint64_t, SqlError> Row::clamped_count(int column) const {
  QZ_TRY(std::int64_t value, row_detail::required_integer(statement_->handle(), column));
  // A negative value becomes 0 instead of the failure that non_negative gives; NULL still fails.
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// Also accepts NULL, which SQL's SUM returns over no rows, and reads it as 0. A sum of -5 gives 0
// as well, but a Real sum is a type failure.
Result<std::uint64_t, SqlError> Row::clamped_sum(int column) const {
  QZ_TRY(auto value, row_detail::nullable_integer(statement_->handle(), column));
  return value.has_value() && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

}  // namespace qz::storage
