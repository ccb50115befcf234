#pragma once
// Unit enumerations as JSON strings.
//
//   enum class Mode { kFast, kSlow };
//   template <> struct qz::json::EnumTraits<Mode> {
//     static constexpr auto names = std::to_array<EnumName<Mode>>({{Mode::kFast, "fast"}, {Mode::kSlow, "slow"}});
//   };
//
// Decoding a string that is not listed fails with "unknown variant `x`,
// expected one of `a`, `b`, `c`" ("expected `a` or `b`" for two, "expected
// `a`" for one). As the reference decoder does, the form {"fast": null} is
// accepted too; other shapes fail with "invalid type: <found>, expected
// string or map" (from a value) or "expected value" (from text). Encoding a
// value missing from the list is a broken invariant (QZ_PANIC).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "core/json/decode_errors.hpp"
#include "core/json/tag_reading.hpp"

namespace qz::json {

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

template <class E>
struct EnumTraits;

template <class E>
concept DeclaredEnum = requires { EnumTraits<E>::names; };

namespace detail {
[[noreturn]] void undeclared_enum_value(std::string_view type_hint, long long value);
}  // namespace detail

template <class E>
struct EnumCodec {
  static constexpr auto& kEntries = EnumTraits<E>::names;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(kEntries)>>;
  static constexpr std::array<std::string_view, kCount> kNames = [] {
    std::array<std::string_view, kCount> out{};
    for (std::size_t i = 0; i < kCount; ++i) out[i] = kEntries[i].name;
    return out;
  }();

  static Result<E, JsonError> from_name(std::string_view name) {
    QZ_TRY(std::size_t index, detail::find_variant(name, kNames));
    return kEntries[index].value;
  }

  static std::string_view name_of(E value) {
    for (const auto& entry : kEntries) {
      if (entry.value == value) return entry.name;
    }
    detail::undeclared_enum_value(kNames.empty() ? std::string_view() : kNames.front(),
                                  static_cast<long long>(value));
  }

  static Result<E, JsonError> decode(const Value& v) {
    if (const std::string* s = v.as_string()) return from_name(*s);
    if (const Object* object = v.as_object()) {
      if (object->size() != 1) return fail(invalid_value("map", "map with a single key"));
      const auto& [key, item] = *object->begin();
      QZ_TRY(E value, from_name(key));
      QZ_TRY_VOID(Codec<std::monostate>::decode(item));
      return value;
    }
    return fail(invalid_type(describe(v), "string or map"));
  }

  static Result<E, JsonError> read(Reader& r) {
    const int c = r.peek_token();
    if (c == '"') {
      QZ_TRY(std::size_t index, detail::read_variant_name(r, kNames));
      return kEntries[index].value;
    }
    if (c == '{') {
      QZ_TRY_VOID(r.enter_nested());
      r.eat();
      QZ_TRY(std::size_t index, detail::read_variant_name(r, kNames));
      QZ_TRY_VOID(r.parse_colon());
      QZ_TRY_VOID(Codec<std::monostate>::read(r));
      r.leave_nested();
      QZ_TRY_VOID(detail::close_variant_object(r));
      return kEntries[index].value;
    }
    if (c == Reader::kEof) return fail(r.peek_error(ErrorCode::kEofWhileParsingValue));
    return fail(r.peek_error(ErrorCode::kExpectedSomeValue));
  }

  static void write(Writer& w, const E& v) { w.string(name_of(v)); }
  static Value to_value(const E& v) { return Value(name_of(v)); }
};

template <DeclaredEnum E>
struct Codec<E> : EnumCodec<E> {};

}  // namespace qz::json
