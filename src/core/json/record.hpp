#pragma once
// Records: one declaration per struct gives its encoder and decoder.
//
//   struct ScheduledJob { std::string id; std::optional<std::int64_t> interval_ms; std::vector<std::string> tags; };
//   template <> struct qz::json::RecordTraits<ScheduledJob> {
//     static constexpr std::string_view name = "ScheduledJob";
//     static constexpr auto fields = std::make_tuple(
//         field("id", &ScheduledJob::id),
//         field("intervalMs", &ScheduledJob::interval_ms),
//         field("tags", &ScheduledJob::tags).with_default());
//   };
//
// Optional members of the traits:
//   static constexpr std::string_view enum_name = "ScheduleTrigger";  // a variant's record:
//                                            named "struct variant ScheduleTrigger::<name>"
//   static constexpr bool deny_unknown_fields = true;   // "unknown field `x`, expected ..."
//   static constexpr auto unknown_keys = &R::extra;     // a std::map<std::string, Value> member
//                                            that keeps every key naming no field, with its
//                                            value; such a record is read from objects only
//   static constexpr bool duplicate_at_key = true;      // reading text, a key given twice fails
//                                            just past its second occurrence and the white
//                                            space after it, rather than where the
//                                            record's reading gives up
//   static constexpr bool skipped_values_nest = true;   // reading text, the values of keys
//                                            naming no field count toward the nesting limit
//   static constexpr bool wide_integers_as_floats = true;  // an integer written beyond 64
//                                            bits, anywhere inside the record, is named and
//                                            refused as the float it reads as (decode_errors.hpp)
//
// Encoding writes every field as a key, in declared order; an empty optional
// is null unless the field is marked skip_if_none(), and an empty container is
// left out when the field is marked skip_if_empty(). Kept unknown keys follow
// the fields, in byte order.
//
// A field may have a second key it is also read under, also_read_as("old"):
// both keys fill the one field, both present fail with "duplicate field
// `<key>`", and it is always written under its own key.
//
// Decoding accepts an object, or an array of the field values in declared
// order (reading text with RecordForms::kObjectsOnly, objects only). In the object form an optional field may be missing or null, a field
// marked with_default() keeps the record's default when missing, any other
// missing field fails with "missing field `x`", unknown keys are skipped (or
// denied), and a key given twice in text fails with "duplicate field `x`". In
// the array form a missing trailing element is allowed only for with_default()
// fields; otherwise "invalid length N, expected struct R with M elements".
// Anything else fails with "invalid type: <found>, expected struct R". The
// record type must be default-constructible; missing defaulted fields keep
// the value they have in `T{}`.
//
// A field with an odd shape names its own codec: field_with<MyCodec>("key", &T::member).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "core/json/decode_errors.hpp"

namespace qz::json {

template <class T>
struct RecordTraits;

template <class T>
concept DeclaredRecord = requires {
  RecordTraits<T>::name;
  RecordTraits<T>::fields;
};

namespace detail {
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

inline constexpr std::uint8_t kFieldDefault = 1;
inline constexpr std::uint8_t kFieldSkipIfNone = 2;
inline constexpr std::uint8_t kFieldSkipIfEmpty = 4;
}  // namespace detail

template <class Class, class Member, class C = Codec<Member>>
struct Field {
  using class_type = Class;
  using member_type = Member;
  using codec = C;

  std::string_view name;
  Member Class::*member;
  std::uint8_t flags = 0;
  std::string_view alias{};

  // When the key is missing (or the array too short), keep the default.
  [[nodiscard]] constexpr Field with_default() const {
    Field f = *this;
    f.flags |= detail::kFieldDefault;
    return f;
  }
  // Leave the key out when encoding an empty optional.
  [[nodiscard]] constexpr Field skip_if_none() const {
    static_assert(detail::kIsOptional<Member>, "skip_if_none() needs a std::optional member");
    Field f = *this;
    f.flags |= detail::kFieldSkipIfNone;
    return f;
  }
  // Leave the key out when encoding an empty container.
  [[nodiscard]] constexpr Field skip_if_empty() const {
    Field f = *this;
    f.flags |= detail::kFieldSkipIfEmpty;
    return f;
  }
  // A second key that fills this field when read.
  [[nodiscard]] constexpr Field also_read_as(std::string_view old_key) const {
    Field f = *this;
    f.alias = old_key;
    return f;
  }
  [[nodiscard]] constexpr bool has_default() const { return (flags & detail::kFieldDefault) != 0; }
  [[nodiscard]] constexpr bool skips_none() const { return (flags & detail::kFieldSkipIfNone) != 0; }
  [[nodiscard]] constexpr bool skips_empty() const { return (flags & detail::kFieldSkipIfEmpty) != 0; }
};

template <class Class, class Member>
constexpr Field<Class, Member> field(std::string_view name, Member Class::*member) {
  return {name, member};
}

template <class C, class Class, class Member>
constexpr Field<Class, Member, C> field_with(std::string_view name, Member Class::*member) {
  return {name, member};
}

// The record codec; Codec<T> for every declared record.
template <class T>
struct RecordCodec {
  using Traits = RecordTraits<T>;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::fields)>>;
  using Indices = std::make_index_sequence<kCount>;

  static constexpr std::array<std::string_view, kCount> kNames = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, kCount>{std::get<I>(Traits::fields).name...};
  }(Indices{});

  static constexpr std::array<std::string_view, kCount> kAliases = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, kCount>{std::get<I>(Traits::fields).alias...};
  }(Indices{});

  static constexpr bool kKeepsUnknown = requires { Traits::unknown_keys; };

  static constexpr bool kDuplicateAtKey = [] {
    if constexpr (requires { Traits::duplicate_at_key; }) {
      return static_cast<bool>(Traits::duplicate_at_key);
    } else {
      return false;
    }
  }();

  static constexpr bool kSkippedValuesNest = [] {
    if constexpr (requires { Traits::skipped_values_nest; }) {
      return static_cast<bool>(Traits::skipped_values_nest);
    } else {
      return false;
    }
  }();

  static constexpr bool kWideIntegersAsFloats = [] {
    if constexpr (requires { Traits::wide_integers_as_floats; }) {
      return static_cast<bool>(Traits::wide_integers_as_floats);
    } else {
      return false;
    }
  }();

  static constexpr bool kDenyUnknown = [] {
    if constexpr (requires { Traits::deny_unknown_fields; }) {
      return static_cast<bool>(Traits::deny_unknown_fields);
    } else {
      return false;
    }
  }();

  // "struct R" or "struct variant E::R".
  static std::string expecting() {
    if constexpr (requires { Traits::enum_name; }) {
      std::string out = "struct variant ";
      out += Traits::enum_name;
      out += "::";
      out += Traits::name;
      return out;
    } else {
      std::string out = "struct ";
      out += Traits::name;
      return out;
    }
  }

  static std::size_t field_index(std::string_view key) {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (kNames[i] == key) return i;
    }
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!kAliases[i].empty() && kAliases[i] == key) return i;
    }
    return kCount;
  }

  // ---- decoding from a Value ----

  static Result<T, JsonError> decode(const Value& v) { return decode_skipping(v, std::nullopt); }

  // `skip_key`: a key that belongs to an enclosing tag, not to the record.
  static Result<T, JsonError> decode_skipping(const Value& v, std::optional<std::string_view> skip_key) {
    const WideIntegersAsFloats wide_integers(kWideIntegersAsFloats);
    if (const Object* object = v.as_object()) return decode_object(*object, skip_key);
    if (const Array* array = v.as_array(); array != nullptr && !kKeepsUnknown) {
      QZ_TRY(T out, decode_elements(*array));
      if (array->size() > kCount) return fail(invalid_length(array->size(), "fewer elements in array"));
      return out;
    }
    return fail(invalid_type(describe(v), expecting()));
  }

  static Result<T, JsonError> decode_object(const Object& object, std::optional<std::string_view> skip_key) {
    T out{};
    std::array<bool, kCount> seen{};
    for (const auto& [key, item] : object) {
      const std::size_t index = field_index(key);
      if (index == kCount) {
        if (skip_key && key == *skip_key) continue;
        if (kDenyUnknown) return fail(unknown_field(key, kNames));
        if constexpr (kKeepsUnknown) (out.*(Traits::unknown_keys)).insert_or_assign(key, item);
        continue;
      }
      // A parsed object holds each key once; a field and its second key can
      // still both be there.
      if (seen[index]) return fail(duplicate_field(kNames[index]));
      seen[index] = true;
      QZ_TRY_VOID(decode_field_at(index, item, out, Indices{}));
    }
    QZ_TRY_VOID(finish_missing(seen, out, Indices{}));
    return out;
  }

  // The array form (without the check for extra elements).
  static Result<T, JsonError> decode_elements(std::span<const Value> items) {
    T out{};
    Result<void, JsonError> status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((status = decode_element<I>(items, out), status.has_value()) && ...);
    }(Indices{});
    if (!status.has_value()) return fail(std::move(status).error());
    return out;
  }

  // ---- decoding from text ----

  static Result<T, JsonError> read(Reader& r) { return read_skipping(r, std::nullopt); }

  static Result<T, JsonError> read_skipping(Reader& r, std::optional<std::string_view> skip_key) {
    const WideIntegersAsFloats wide_integers(kWideIntegersAsFloats);
    const int c = r.peek_token();
    if (c == Reader::kEof) return fail(r.peek_error(ErrorCode::kEofWhileParsingValue));
    Result<T, JsonError> out = fail(JsonError::data(""));
    if (c == '{') {
      QZ_TRY_VOID(r.enter_nested());
      r.eat();
      out = read_members(r, skip_key);
      r.leave_nested();
      // The closing brace is read even after a fault inside, so that a fault
      // without a position of its own is placed where the reference reader
      // places it.
      Result<void, JsonError> end = r.end_object();
      if (out.has_value() && !end.has_value()) return fail(std::move(end).error());
    } else if (c == '[' && !kKeepsUnknown && r.options().record_forms == RecordForms::kObjectsAndArrays) {
      QZ_TRY_VOID(r.enter_nested());
      r.eat();
      bool first = true;
      out = read_elements(r, first);
      r.leave_nested();
      Result<void, JsonError> end = r.end_array();
      if (out.has_value() && !end.has_value()) return fail(std::move(end).error());
    } else {
      return fail(r.peek_invalid_type(expecting()));
    }
    if (!out.has_value()) return fail(r.fix_position(std::move(out).error()));
    return out;
  }

  // After '{': the members up to (not including) '}'.
  static Result<T, JsonError> read_members(Reader& r, std::optional<std::string_view> skip_key) {
    T out{};
    std::array<bool, kCount> seen{};
    bool first = true;
    while (true) {
      QZ_TRY(bool more, r.next_key(first));
      if (!more) break;
      r.eat();
      QZ_TRY(std::string_view key, r.parse_string());
      const std::size_t index = field_index(key);
      if (index == kCount) {
        if (!(skip_key && key == *skip_key) && kDenyUnknown) {
          return fail(unknown_field(key, kNames, r.options().echoes));
        }
        if constexpr (kKeepsUnknown) {
          if (!(skip_key && key == *skip_key)) {
            std::string kept(key);
            QZ_TRY_VOID(r.parse_colon());
            QZ_TRY(Value value, r.parse_value());
            (out.*(Traits::unknown_keys)).insert_or_assign(std::move(kept), std::move(value));
            continue;
          }
        }
        QZ_TRY_VOID(r.parse_colon());
        QZ_TRY_VOID(r.skip_value(kSkippedValuesNest));
        continue;
      }
      if (seen[index]) {
        if constexpr (kDuplicateAtKey) {
          (void)r.peek_token();
          return fail(r.fix_position(duplicate_field(kNames[index])));
        }
        return fail(duplicate_field(kNames[index]));
      }
      seen[index] = true;
      QZ_TRY_VOID(r.parse_colon());
      QZ_TRY_VOID(read_field_at(index, r, out, Indices{}));
    }
    QZ_TRY_VOID(finish_missing(seen, out, Indices{}));
    return out;
  }

  // After '[' (and possibly some elements already, per `first`): one element
  // per field, up to (not including) ']'.
  static Result<T, JsonError> read_elements(Reader& r, bool& first) {
    T out{};
    Result<void, JsonError> status;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((status = read_element<I>(r, first, out), status.has_value()) && ...);
    }(Indices{});
    if (!status.has_value()) return fail(std::move(status).error());
    return out;
  }

  // ---- encoding ----

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }

  static void write_members(Writer& w, const T& v) {
    std::apply([&](const auto&... f) { (write_member(w, v, f), ...); }, Traits::fields);
    if constexpr (kKeepsUnknown) {
      for (const auto& [key, item] : v.*(Traits::unknown_keys)) {
        w.key(key);
        w.value(item);
      }
    }
  }

  static Value to_value(const T& v) {
    Object object;
    object.reserve(kCount);
    add_members(object, v);
    return Value(std::move(object));
  }

  static void add_members(Object& object, const T& v) {
    std::apply([&](const auto&... f) { (add_member(object, v, f), ...); }, Traits::fields);
    if constexpr (kKeepsUnknown) {
      for (const auto& [key, item] : v.*(Traits::unknown_keys)) object.insert_or_assign(key, item);
    }
  }

 private:
  template <std::size_t I>
  using FieldAt = std::remove_cvref_t<decltype(std::get<I>(Traits::fields))>;

  template <std::size_t I>
  static Result<void, JsonError> decode_one(const Value& item, T& out) {
    using F = FieldAt<I>;
    constexpr F f = std::get<I>(Traits::fields);
    QZ_TRY(typename F::member_type value, (detail::decode_with<typename F::member_type, typename F::codec>(item)));
    out.*(f.member) = std::move(value);
    return {};
  }

  template <std::size_t... I>
  static Result<void, JsonError> decode_field_at(std::size_t index, const Value& item, T& out,
                                                 std::index_sequence<I...>) {
    Result<void, JsonError> status;
    (void)((index == I ? (status = decode_one<I>(item, out), true) : false) || ...);
    return status;
  }

  template <std::size_t I>
  static Result<void, JsonError> read_one(Reader& r, T& out) {
    using F = FieldAt<I>;
    constexpr F f = std::get<I>(Traits::fields);
    QZ_TRY(typename F::member_type value, (detail::read_with<typename F::member_type, typename F::codec>(r)));
    out.*(f.member) = std::move(value);
    return {};
  }

  template <std::size_t... I>
  static Result<void, JsonError> read_field_at(std::size_t index, Reader& r, T& out, std::index_sequence<I...>) {
    Result<void, JsonError> status;
    (void)((index == I ? (status = read_one<I>(r, out), true) : false) || ...);
    return status;
  }

  template <std::size_t I>
  static Result<void, JsonError> decode_element(std::span<const Value> items, T& out) {
    if (I < items.size()) return decode_one<I>(items[I], out);
    if constexpr (std::get<I>(Traits::fields).has_default()) return {};
    return fail(invalid_length(I, with_elements(expecting(), kCount)));
  }

  template <std::size_t I>
  static Result<void, JsonError> read_element(Reader& r, bool& first, T& out) {
    QZ_TRY(bool more, r.next_element(first));
    if (more) return read_one<I>(r, out);
    if constexpr (std::get<I>(Traits::fields).has_default()) return {};
    return fail(invalid_length(I, with_elements(expecting(), kCount)));
  }

  // After the members: the first missing required field in declared order.
  template <std::size_t... I>
  static Result<void, JsonError> finish_missing(const std::array<bool, kCount>& seen, T& out,
                                                std::index_sequence<I...>) {
    Result<void, JsonError> status;
    (void)((status = finish_missing_one<I>(seen[I], out), status.has_value()) && ...);
    return status;
  }

  template <std::size_t I>
  static Result<void, JsonError> finish_missing_one(bool seen, T& out) {
    using F = FieldAt<I>;
    constexpr F f = std::get<I>(Traits::fields);
    if (seen || f.has_default()) return {};
    if constexpr (detail::kIsOptional<typename F::member_type>) {
      out.*(f.member) = std::nullopt;
      return {};
    } else {
      return fail(missing_field(f.name));
    }
  }

  template <class F>
  static void write_member(Writer& w, const T& v, const F& f) {
    const auto& member = v.*(f.member);
    if constexpr (detail::kIsOptional<typename F::member_type>) {
      if (f.skips_none() && !member.has_value()) return;
    }
    if constexpr (requires { member.empty(); }) {
      if (f.skips_empty() && member.empty()) return;
    }
    w.key(f.name);
    detail::write_with<typename F::member_type, typename F::codec>(w, member);
  }

  template <class F>
  static void add_member(Object& object, const T& v, const F& f) {
    const auto& member = v.*(f.member);
    if constexpr (detail::kIsOptional<typename F::member_type>) {
      if (f.skips_none() && !member.has_value()) return;
    }
    if constexpr (requires { member.empty(); }) {
      if (f.skips_empty() && member.empty()) return;
    }
    object.append_unchecked(std::string(f.name),
                            detail::to_value_with<typename F::member_type, typename F::codec>(member));
  }
};

template <DeclaredRecord T>
struct Codec<T> : RecordCodec<T> {};

}  // namespace qz::json
