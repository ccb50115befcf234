#pragma once
// Codec<T>: how a C++ type maps to JSON, and the entry points that use it.
//
//   Result<T, JsonError> decode<T>(const Value&)      over a parsed value; errors carry no position
//   Result<T, JsonError> decode_text<T>(string_view)  straight from the pull reader; the first
//                                                     fault in document order, with its position
//                                                     (ParseOptions may follow the text)
//   Value encode<T>(const T&)
//   std::string encode_text<T>(const T&)              compact text
//
// Codecs exist for bool, the integer types, float, double, std::string,
// std::optional, std::vector, std::map<std::string, T>, Value and
// std::monostate (null) (builtin_codecs.hpp), for records declared with
// RecordTraits (record.hpp), unit enumerations declared with EnumTraits
// (enum_codec.hpp) and tagged variants declared with VariantTraits
// (variant_codec.hpp).
//
// A hand codec for an odd shape is a specialisation
//
//   template <> struct Codec<MyType> {
//     static Result<MyType, JsonError> decode(const Value&);   // required
//     static Value to_value(const MyType&);                    // required unless write() is given
//     static Result<MyType, JsonError> read(Reader&);          // optional: straight from text
//     static void write(Writer&, const MyType&);               // optional: straight to text
//   };
//
// Without read(), text is first read into a Value and decode() runs on it;
// its errors are then placed at the end of that value.

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json_error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/result.hpp"

namespace qz::json {

template <class T>
struct Codec;

namespace detail {

template <class C, class T>
concept CodecReads = requires(Reader& r) {
  { C::read(r) } -> std::same_as<Result<T, JsonError>>;
};
template <class C, class T>
concept CodecWrites = requires(Writer& w, const T& v) { C::write(w, v); };
template <class C, class T>
concept CodecToValue = requires(const T& v) {
  { C::to_value(v) } -> std::convertible_to<Value>;
};

Value reparse_written(const std::string& text);

// Reads one T from `r` with codec C.
template <class T, class C = Codec<T>>
Result<T, JsonError> read_with(Reader& r) {
  if constexpr (CodecReads<C, T>) {
    return C::read(r);
  } else {
    QZ_TRY(Value value, r.parse_value());
    Result<T, JsonError> out = C::decode(value);
    if (!out.has_value()) return fail(r.fix_position(std::move(out).error()));
    return out;
  }
}

template <class T, class C = Codec<T>>
Result<T, JsonError> decode_with(const Value& value) {
  return C::decode(value);
}

template <class T, class C = Codec<T>>
void write_with(Writer& w, const T& v) {
  if constexpr (CodecWrites<C, T>) {
    C::write(w, v);
  } else {
    w.value(C::to_value(v));
  }
}

template <class T, class C = Codec<T>>
Value to_value_with(const T& v) {
  if constexpr (CodecToValue<C, T>) {
    return C::to_value(v);
  } else {
    std::string text;
    Writer w(text);
    C::write(w, v);
    return reparse_written(text);
  }
}

}  // namespace detail

template <class T>
Result<T, JsonError> decode(const Value& value) {
  return detail::decode_with<T>(value);
}

template <class T>
Result<T, JsonError> decode_text(std::string_view text, ParseOptions options = {}) {
  Reader reader(text, options);
  QZ_TRY(T out, detail::read_with<T>(reader));
  QZ_TRY_VOID(reader.end());
  return out;
}

template <class T>
Value encode(const T& value) {
  return detail::to_value_with<T>(value);
}

template <class T>
std::string encode_text(const T& value) {
  std::string out;
  Writer w(out);
  detail::write_with<T>(w, value);
  return out;
}

}  // namespace qz::json
