/*
 * Matches an enum or tagged-variant name against a list of names and hands back its index, so
 * callers switch on a position instead of text. For the object form, the caller reads the name,
 * then the value, and closes the object last.
 */
#include "core/json/tag_reading.hpp"

#include "core/json/decode_errors.hpp"

namespace qz::json::detail {

Result<std::size_t, JsonError> find_variant(std::string_view name, std::span<const std::string_view> names,
                                            Echoes echoes) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return fail(unknown_variant(name, names, echoes));
}

Result<std::size_t, JsonError> read_variant_name(Reader& r, std::span<const std::string_view> names) {
  if (r.peek_token() != '"') return fail(r.peek_invalid_type("variant identifier"));
  r.eat();
  QZ_TRY(std::string_view name, r.parse_string());
  Result<std::size_t, JsonError> index = find_variant(name, names, r.options().echoes);
  // parse_string() has already consumed the name, so the position filled in here lies after it.
  if (!index.has_value()) return fail(r.fix_position(std::move(index).error()));
  return index;
}

Result<void, JsonError> close_variant_object(Reader& r) {
  const int c = r.peek_token();
  if (c == '}') {
    r.eat();
    return {};
  }
  // Input that ends here gets its own error code, apart from a stray token such as a comma before
  // a second member.
  if (c == Reader::kEof) return fail(r.error(ErrorCode::kEofWhileParsingObject));
  return fail(r.error(ErrorCode::kExpectedSomeValue));
}

}  // namespace qz::json::detail
