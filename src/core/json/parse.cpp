#include "core/json/parse.hpp"

#include "core/json/codec.hpp"

namespace qz::json {

Result<Value, JsonError> parse(std::string_view text, ParseOptions options) {
  Reader reader(text, options);
  QZ_TRY(Value value, reader.parse_value());
  QZ_TRY_VOID(reader.end());
  return value;
}

namespace detail {

Value reparse_written(const std::string& text) {
  // The text came from our own writer, so it always parses.
  Result<Value, JsonError> value = parse(text);
  return value.has_value() ? std::move(value).value() : Value();
}

}  // namespace detail
}  // namespace qz::json
