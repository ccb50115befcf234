#pragma once
// Codecs of the plain types: bool, integers, float, double, std::string,
// std::optional, std::vector, std::map<std::string, T>, Value, std::monostate.
//
// Expected-forms in their messages: "a boolean", "i8".."u64", "f32", "f64",
// "a string", "a sequence", "a map", "unit". A std::size_t field that should
// be named "usize" (it is the same C++ type as std::uint64_t) uses
// field_with<UsizeCodec>(...); likewise IsizeCodec.
//
// An optional is absent for null; a map decoded from text keeps the last of
// repeated keys.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/decode_errors.hpp"

namespace qz::json {

namespace detail {

template <class T>
consteval std::string_view integer_type_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    if constexpr (sizeof(T) == 2) return "i16";
    if constexpr (sizeof(T) == 4) return "i32";
    if constexpr (sizeof(T) == 8) return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    if constexpr (sizeof(T) == 2) return "u16";
    if constexpr (sizeof(T) == 4) return "u32";
    if constexpr (sizeof(T) == 8) return "u64";
  }
}

template <class T>
struct DefaultIntegerName {
  static constexpr std::string_view text = integer_type_name<T>();
};

template <class T>
Result<T, JsonError> integer_from(const Number& n, std::string_view expected) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n.u);
      return fail(invalid_value(describe_integer(n.u), expected));
    case Number::Kind::kSigned:
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(n.i);
      }
      return fail(invalid_value(describe_integer(n.i), expected));
    case Number::Kind::kDouble:
      // Written as an integer, it is one beyond every width.
      if (!n.wide_integer.empty() && !wide_integers_read_as_floats()) {
        return fail(invalid_value(describe_integer(n.wide_integer), expected));
      }
      break;
  }
  return fail(invalid_type(describe(n), expected));
}

inline std::optional<Number> number_of(const Value& v) {
  Number n;
  switch (v.kind()) {
    case Value::Kind::kUnsigned:
      n.kind = Number::Kind::kUnsigned;
      n.u = v.unsigned_unchecked();
      return n;
    case Value::Kind::kSigned:
      n.kind = Number::Kind::kSigned;
      n.i = v.signed_unchecked();
      return n;
    case Value::Kind::kDouble:
      n.kind = Number::Kind::kDouble;
      n.d = v.double_unchecked();
      if (const std::string* digits = v.wide_integer()) n.wide_integer = *digits;
      return n;
    default:
      return std::nullopt;
  }
}

inline double double_from(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned: return static_cast<double>(n.u);
    case Number::Kind::kSigned: return static_cast<double>(n.i);
    case Number::Kind::kDouble: break;
  }
  return n.d;
}

// Reads a number token (or fails as the reference reader does for a number
// expected where something else stands).
inline Result<Number, JsonError> read_number_token(Reader& r, std::string_view expected) {
  const int c = r.peek_token();
  if (c == '-' || (c >= '0' && c <= '9')) return r.parse_number();
  return fail(r.peek_invalid_type(expected));
}

}  // namespace detail

template <class T, class Name = detail::DefaultIntegerName<T>>
struct IntegerCodec {
  static Result<T, JsonError> decode(const Value& v) {
    const std::optional<Number> n = detail::number_of(v);
    if (!n) return fail(invalid_type(describe(v), Name::text));
    return detail::integer_from<T>(*n, Name::text);
  }
  static Result<T, JsonError> read(Reader& r) {
    QZ_TRY(Number n, detail::read_number_token(r, Name::text));
    Result<T, JsonError> out = detail::integer_from<T>(n, Name::text);
    if (!out.has_value()) return fail(r.fix_position(std::move(out).error()));
    return out;
  }
  static void write(Writer& w, const T& v) {
    w.integer(v);
  }
  static Value to_value(const T& v) { return Value(v); }
};

struct UsizeName {
  static constexpr std::string_view text = "usize";
};
struct IsizeName {
  static constexpr std::string_view text = "isize";
};
using UsizeCodec = IntegerCodec<std::size_t, UsizeName>;
using IsizeCodec = IntegerCodec<std::ptrdiff_t, IsizeName>;

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
struct Codec<T> : IntegerCodec<T> {};

template <class T>
  requires(std::same_as<T, double> || std::same_as<T, float>)
struct Codec<T> {
  static constexpr std::string_view kName = std::same_as<T, double> ? "f64" : "f32";
  static Result<T, JsonError> decode(const Value& v) {
    const std::optional<Number> n = detail::number_of(v);
    if (!n) return fail(invalid_type(describe(v), kName));
    return narrow(detail::double_from(*n));
  }
  static Result<T, JsonError> read(Reader& r) {
    QZ_TRY(Number n, detail::read_number_token(r, kName));
    return narrow(detail::double_from(n));
  }
  // A double beyond the float range becomes an infinity of its sign (a plain
  // cast would be undefined behaviour).
  static T narrow(double d) {
    if constexpr (std::same_as<T, float>) {
      if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
      if (d < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<T>(d);
  }
  static void write(Writer& w, const T& v) { w.number(v); }
  static Value to_value(const T& v) { return Value(v); }
};

template <>
struct Codec<bool> {
  static Result<bool, JsonError> decode(const Value& v) {
    if (const std::optional<bool> b = v.as_bool()) return *b;
    return fail(invalid_type(describe(v), "a boolean"));
  }
  static Result<bool, JsonError> read(Reader& r) {
    const int c = r.peek_token();
    if (c == 't') {
      r.eat();
      QZ_TRY_VOID(r.parse_ident("rue"));
      return true;
    }
    if (c == 'f') {
      r.eat();
      QZ_TRY_VOID(r.parse_ident("alse"));
      return false;
    }
    return fail(r.peek_invalid_type("a boolean"));
  }
  static void write(Writer& w, const bool& v) { w.boolean(v); }
  static Value to_value(const bool& v) { return Value(v); }
};

template <>
struct Codec<std::string> {
  static Result<std::string, JsonError> decode(const Value& v) {
    if (const std::string* s = v.as_string()) return *s;
    return fail(invalid_type(describe(v), "a string"));
  }
  static Result<std::string, JsonError> read(Reader& r) {
    if (r.peek_token() == '"') {
      r.eat();
      QZ_TRY(std::string_view s, r.parse_string());
      return std::string(s);
    }
    return fail(r.peek_invalid_type("a string"));
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<std::monostate> {
  static Result<std::monostate, JsonError> decode(const Value& v) {
    if (v.is_null()) return std::monostate{};
    return fail(invalid_type(describe(v), "unit"));
  }
  static Result<std::monostate, JsonError> read(Reader& r) {
    if (r.peek_token() == 'n') {
      r.eat();
      QZ_TRY_VOID(r.parse_ident("ull"));
      return std::monostate{};
    }
    return fail(r.peek_invalid_type("unit"));
  }
  static void write(Writer& w, const std::monostate&) { w.null(); }
  static Value to_value(const std::monostate&) { return Value(); }
};

template <>
struct Codec<Value> {
  static Result<Value, JsonError> decode(const Value& v) { return v; }
  static Result<Value, JsonError> read(Reader& r) { return r.parse_value(); }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>, JsonError> decode(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    QZ_TRY(T inner, detail::decode_with<T>(v));
    return std::optional<T>(std::move(inner));
  }
  static Result<std::optional<T>, JsonError> read(Reader& r) {
    if (r.peek_token() == 'n') {
      r.eat();
      QZ_TRY_VOID(r.parse_ident("ull"));
      return std::optional<T>();
    }
    QZ_TRY(T inner, detail::read_with<T>(r));
    return std::optional<T>(std::move(inner));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      detail::write_with<T>(w, *v);
    } else {
      w.null();
    }
  }
  static Value to_value(const std::optional<T>& v) { return v ? detail::to_value_with<T>(*v) : Value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>, JsonError> decode(const Value& v) {
    const Array* array = v.as_array();
    if (array == nullptr) return fail(invalid_type(describe(v), "a sequence"));
    std::vector<T> out;
    out.reserve(array->size());
    for (const Value& item : *array) {
      QZ_TRY(T element, detail::decode_with<T>(item));
      out.push_back(std::move(element));
    }
    return out;
  }
  static Result<std::vector<T>, JsonError> read(Reader& r) {
    if (r.peek_token() != '[') return fail(r.peek_invalid_type("a sequence"));
    QZ_TRY_VOID(r.enter_nested());
    r.eat();
    std::vector<T> out;
    bool first = true;
    while (true) {
      QZ_TRY(bool more, r.next_element(first));
      if (!more) break;
      QZ_TRY(T element, detail::read_with<T>(r));
      out.push_back(std::move(element));
    }
    r.leave_nested();
    QZ_TRY_VOID(r.end_array());
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) detail::write_with<T>(w, item);
    w.end_array();
  }
  static Value to_value(const std::vector<T>& v) {
    Array out;
    out.reserve(v.size());
    for (const T& item : v) out.push_back(detail::to_value_with<T>(item));
    return Value(std::move(out));
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static Result<Map, JsonError> decode(const Value& v) {
    const Object* object = v.as_object();
    if (object == nullptr) return fail(invalid_type(describe(v), "a map"));
    Map out;
    for (const auto& [key, item] : *object) {
      QZ_TRY(T element, detail::decode_with<T>(item));
      out.insert_or_assign(key, std::move(element));
    }
    return out;
  }
  static Result<Map, JsonError> read(Reader& r) {
    if (r.peek_token() != '{') return fail(r.peek_invalid_type("a map"));
    QZ_TRY_VOID(r.enter_nested());
    r.eat();
    Map out;
    bool first = true;
    while (true) {
      QZ_TRY(bool more, r.next_key(first));
      if (!more) break;
      r.eat();
      QZ_TRY(std::string_view key_view, r.parse_string());
      std::string key(key_view);
      QZ_TRY_VOID(r.parse_colon());
      QZ_TRY(T element, detail::read_with<T>(r));
      out.insert_or_assign(std::move(key), std::move(element));
    }
    r.leave_nested();
    QZ_TRY_VOID(r.end_object());
    return out;
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      detail::write_with<T>(w, item);
    }
    w.end_object();
  }
  static Value to_value(const Map& v) {
    Object out;
    out.reserve(v.size());
    for (const auto& [key, item] : v) out.append_unchecked(key, detail::to_value_with<T>(item));
    return Value(std::move(out));
  }
};

}  // namespace qz::json
