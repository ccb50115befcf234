#include "scaffold/project_analysis.hpp"

#include "core/json/builtin_codecs.hpp"
#include "core/json/decode_errors.hpp"

namespace qz::json {

Result<scaffold::TextPair, JsonError> Codec<scaffold::TextPair>::decode(const Value& v) {
  constexpr std::string_view kExpected = "a tuple of size 2";
  const Array* items = v.as_array();
  if (items == nullptr) return fail(invalid_type(describe(v), kExpected));
  if (items->size() < 2) return fail(invalid_length(items->size(), kExpected));
  if (items->size() > 2) return fail(invalid_length(items->size(), "fewer elements in array"));
  QZ_TRY(std::string first, Codec<std::string>::decode((*items)[0]));
  QZ_TRY(std::string second, Codec<std::string>::decode((*items)[1]));
  return scaffold::TextPair{std::move(first), std::move(second)};
}

void Codec<scaffold::TextPair>::write(Writer& w, const scaffold::TextPair& v) {
  w.begin_array();
  w.string(v.first);
  w.string(v.second);
  w.end_array();
}

Value Codec<scaffold::TextPair>::to_value(const scaffold::TextPair& v) { return Value(Array{v.first, v.second}); }

}  // namespace qz::json
