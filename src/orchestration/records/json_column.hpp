#pragma once
// JSON columns of the orchestration tables: the conversion failure a row
// decoder reports for a value of the right storage class that cannot be
// converted, the parse of a JSON column's text and the compact text a JSON
// value is stored as.

#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Row;
}

namespace qz::orchestration {

// "Conversion error from type Text at index: {column}, {cause}".
storage::SqlError text_conversion_error(int column, std::string_view cause);

// The one JSON value of `text` (nesting limited to 128 levels, only blanks,
// tabs and line breaks after it); a failure is the conversion failure at
// `column` carrying the parser's message. The text is consumed either way.
Result<json::Value, storage::SqlError> json_column_value(std::string text, int column);

// Reads `column` as text and parses it with json_column_value.
Result<json::Value, storage::SqlError> read_json_column(const storage::Row& row, int column);

// The compact JSON text of `value`, members in their stored order. The
// failure form "{name} is not valid JSON: {cause}" (an invalid request)
// exists for a writer that refuses a value.
Result<std::string> encode_json_column(const json::Value& value, std::string_view name);

// A new, empty JSON object: the default of omitted object fields of requests.
json::Value empty_json_object();

}  // namespace qz::orchestration
