/*
 * Moves JSON between text columns and json::Value, giving a parse failure the shape of a SQLite
 * conversion error. read_json_column fetches the text, json_column_value parses it, and
 * text_conversion_error words the failure with the column index.
 */
#include "orchestration/records/json_column.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "storage/query/row.hpp"

namespace qz::orchestration {
namespace json_column_detail {
constexpr int kSqliteMismatch = 20;  // SQLITE_MISMATCH: a value that cannot be converted
}  // namespace json_column_detail

storage::SqlError text_conversion_error(int column, std::string_view cause) {
  // Malformed JSON in column 6 reads as "Conversion error from type Text at index: 6, " followed
  // by the parser's message.
  return storage::SqlError{json_column_detail::kSqliteMismatch,
                           fmt::format("Conversion error from type Text at index: {}, {}", column, cause)};
}

Result<json::Value, storage::SqlError> json_column_value(std::string text, int column) {
  const std::string consumed = std::move(text);
  auto value = json::parse(consumed);
  if (!value.has_value()) return fail(text_conversion_error(column, value.error().display()));
  return std::move(*value);
}

Result<json::Value, storage::SqlError> read_json_column(const storage::Row& row, int column) {
  // A failed text read returns here with the row's own error, so parsing is not reached.
  QZ_TRY(std::string text, row.text(column));
  return json_column_value(std::move(text), column);
}

Result<std::string> encode_json_column(const json::Value& value, std::string_view /*name*/) {
  // The writer accepts every value a json::Value can hold.
  return json::to_string(value);
}

json::Value empty_json_object() { return json::Value(json::Object{}); }

}  // namespace qz::orchestration
