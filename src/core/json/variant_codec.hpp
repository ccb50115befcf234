/*
 * Turns a std::variant into JSON and back by pairing each alternative with a tag text and leaving
 * the contents to that alternative's own codec. Whether the traits have a tag_key settles the form
 * at compile time, and the four entry points branch on it: decode and to_value work on a Value
 * tree, read and write on text. On input a tag becomes an index into kTags, dispatch turns that
 * run-time index into a compile-time one, and wrap puts the decoded alternative into the variant.
 * In the internal form the text reader goes over an object twice, because the tag may stand after
 * other members.
 */
#pragma once
// Tagged enumerations whose variants carry named fields: a std::variant of
// records, each record declared with RecordTraits and `enum_name` set, so it
// is named "struct variant E::V" in messages.
//
//   struct Interval { std::int64_t every_ms = 0; };   // RecordTraits: enum_name "ScheduleTrigger", name "Interval"
//   struct Daily { std::string at; };                 // RecordTraits: enum_name "ScheduleTrigger", name "Daily"
//   using ScheduleTrigger = std::variant<Interval, Daily>;
//   template <> struct qz::json::VariantTraits<ScheduleTrigger> {
//     static constexpr std::string_view name = "ScheduleTrigger";
//     static constexpr std::array<std::string_view, 2> tags = {"interval", "daily"};  // in alternative order
//     static constexpr std::string_view tag_key = "type";  // leave out for the external form
//   };
//
// External form: {"interval": {"everyMs": 5}} (any alternative with a codec).
// Internal form: {"type": "interval", "everyMs": 5} (record alternatives);
// also as an array whose first element is the tag. A tag that is not listed
// fails with "unknown variant `x`, expected ..."; a missing tag with "missing
// field `type`". Other shapes need a hand Codec<> specialisation.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "core/json/decode_errors.hpp"
#include "core/json/record.hpp"
#include "core/json/tag_reading.hpp"

namespace qz::json {

template <class V>
struct VariantTraits;

// Asks for name and tags only. The tag_key is optional, so VariantCodec tests for it separately in
// kInternal.
template <class V>
concept DeclaredVariant = requires {
  VariantTraits<V>::name;
  VariantTraits<V>::tags;
};

template <class V>
struct VariantCodec;

template <class... Alts>
struct VariantCodec<std::variant<Alts...>> {
  using V = std::variant<Alts...>;
  using Traits = VariantTraits<V>;
  static constexpr std::size_t kCount = sizeof...(Alts);
  // Only the number of tags is checked. Their order has to follow the alternatives, because
  // position is the sole link between a tag and its type.
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(Traits::tags)>> == kCount,
                "one tag per alternative");
  // Copied one by one, so the traits may use another element type that converts to
  // std::string_view while the tag helpers still get one array type.
  static constexpr std::array<std::string_view, kCount> kTags = [] {
    std::array<std::string_view, kCount> out{};
    for (std::size_t i = 0; i < kCount; ++i) out[i] = Traits::tags[i];
    return out;
  }();
  static constexpr bool kInternal = requires { Traits::tag_key; };
  static constexpr std::string_view tag_key() {
    if constexpr (kInternal) {
      return Traits::tag_key;
    } else {
      return {};
    }
  }

  static Result<V, JsonError> decode(const Value& v) {
    if constexpr (kInternal) {
      return decode_internal(v);
    } else {
      return decode_external(v);
    }
  }

  static Result<V, JsonError> read(Reader& r) {
    if constexpr (kInternal) {
      return read_internal(r);
    } else {
      return read_external(r);
    }
  }

  static void write(Writer& w, const V& v) {
    std::visit(
        [&]<class A>(const A& alt) {
          constexpr std::size_t index = index_of<A>();
          w.begin_object();
          if constexpr (kInternal) {
            // The tag comes first and the record's members follow in the same object, so
            // write_members is used here and the braces are written by this function.
            w.key(tag_key());
            w.string(kTags[index]);
            RecordCodec<A>::write_members(w, alt);
          } else {
            w.key(kTags[index]);
            // Here the alternative is a complete value of its own under the tag, so it need not be
            // a record.
            detail::write_with<A>(w, alt);
          }
          w.end_object();
        },
        v);
  }

  static Value to_value(const V& v) {
    return std::visit(
        [&]<class A>(const A& alt) {
          constexpr std::size_t index = index_of<A>();
          Object object;
          if constexpr (kInternal) {
            object.append_unchecked(std::string(tag_key()), Value(kTags[index]));
            RecordCodec<A>::add_members(object, alt);
          } else {
            object.append_unchecked(std::string(kTags[index]), detail::to_value_with<A>(alt));
          }
          return Value(std::move(object));
        },
        v);
  }

 private:
  // Counts the misses before the first match, where the fold stops. For Daily in variant<Interval,
  // Daily>, Interval raises index to 1 and Daily then matches, giving 1. The alternatives must be
  // distinct types, since a repeated one is found at its first position.
  template <class A>
  static constexpr std::size_t index_of() {
    std::size_t index = 0;
    const bool found = ((std::is_same_v<A, Alts> ? true : (++index, false)) || ...);
    return found ? index : kCount;
  }

  // Runs `f.template operator()<I>()` for the alternative at `index`.
  template <class F>
  static Result<V, JsonError> dispatch(std::size_t index, F&& f) {
    // An index below kCount replaces this error with the result of the call; an index out of range
    // would return it unchanged.
    Result<V, JsonError> out = fail(JsonError::data(""));
    // The fold stops at the match, so f runs at most once, which matters because f may consume
    // reader input. With two alternatives and index 1, the test for 0 is false and the test for 1
    // calls f with I = 1.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (out = f.template operator()<I>(), true) : false) || ...);
    }(std::make_index_sequence<kCount>{});
    return out;
  }

  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, V>;

  // Builds the alternative by index and not by conversion, so an alternative whose type also
  // converts to another one cannot end up in the wrong place.
  template <std::size_t I>
  static Result<V, JsonError> wrap(Result<Alt<I>, JsonError> r) {
    if (!r.has_value()) return fail(std::move(r).error());
    return V(std::in_place_index<I>, std::move(r).value());
  }

  static Result<V, JsonError> decode_external(const Value& v) {
    if (const Object* object = v.as_object()) {
      // The single key is the tag, so an empty object fails just like one with two members.
      if (object->size() != 1) return fail(invalid_value("map", "map with a single key"));
      const auto& [key, item] = *object->begin();
      QZ_TRY(std::size_t index, detail::find_variant(key, kTags));
      return dispatch(index, [&]<std::size_t I>() { return wrap<I>(detail::decode_with<Alt<I>>(item)); });
    }
    if (const std::string* s = v.as_string()) {
      // A bare string is an error even when it names a known tag, because the alternatives need
      // contents. Looking it up first lets an unknown tag be reported as such.
      QZ_TRY(std::size_t index, detail::find_variant(*s, kTags));
      return fail(unit_variant_given(index));
    }
    return fail(invalid_type(describe(v), "string or map"));
  }

  // Builds the error for a tag given without contents. It says "struct variant" if the alternative
  // at index is a declared record and "newtype variant" otherwise.
  static JsonError unit_variant_given(std::size_t index) {
    JsonError err = invalid_type("unit variant", "newtype variant");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I && DeclaredRecord<Alt<I>> ? (err = invalid_type("unit variant", "struct variant"), true)
                                                   : false) ||
             ...);
    }(std::make_index_sequence<kCount>{});
    return err;
  }

  static Result<V, JsonError> read_external(Reader& r) {
    const int c = r.peek_token();
    if (c == '{') {
      QZ_TRY_VOID(r.enter_nested());
      r.eat();
      QZ_TRY(std::size_t index, detail::read_variant_name(r, kTags));
      QZ_TRY_VOID(r.parse_colon());
      QZ_TRY(V out, dispatch(index, [&]<std::size_t I>() { return wrap<I>(detail::read_with<Alt<I>>(r)); }));
      r.leave_nested();
      // The value is returned only after the object has been closed, so an error behind the
      // contents fails the whole variant.
      QZ_TRY_VOID(detail::close_variant_object(r));
      return out;
    }
    if (c == '"') {
      QZ_TRY(std::size_t index, detail::read_variant_name(r, kTags));
      return fail(r.fix_position(unit_variant_given(index)));
    }
    // Input that ends here is reported apart from input that goes on with the wrong character.
    if (c == Reader::kEof) return fail(r.peek_error(ErrorCode::kEofWhileParsingValue));
    return fail(r.peek_error(ErrorCode::kExpectedSomeValue));
  }

  static std::string internal_expecting() {
    std::string out = "internally tagged enum ";
    out += Traits::name;
    return out;
  }

  static Result<std::size_t, JsonError> tag_index(const Value& tag) {
    if (const std::string* s = tag.as_string()) return detail::find_variant(*s, kTags);
    return fail(invalid_type(describe(tag), "variant identifier"));
  }

  static Result<V, JsonError> decode_internal(const Value& v) {
    if (const Object* object = v.as_object()) {
      const Value* tag = object->find(tag_key());
      if (tag == nullptr) return fail(missing_field(tag_key()));
      QZ_TRY(std::size_t index, tag_index(*tag));
      return dispatch(index, [&]<std::size_t I>() {
        // The tag key is handed on so that the record's decoder can tell the tag from the record's
        // own fields.
        return wrap<I>(RecordCodec<Alt<I>>::decode_object(*object, tag_key()));
      });
    }
    if (const Array* array = v.as_array()) {
      // An array without elements has no tag, so it gets the same error as an object that lacks
      // the key.
      if (array->empty()) return fail(missing_field(tag_key()));
      QZ_TRY(std::size_t index, tag_index(array->front()));
      // The array is known not to be empty here, so the pointer stays in range and size() - 1
      // cannot wrap. For ["interval", 5], rest holds just the 5.
      const std::span<const Value> rest(array->data() + 1, array->size() - 1);
      return dispatch(index, [&]<std::size_t I>() -> Result<V, JsonError> {
        QZ_TRY(Alt<I> alt, RecordCodec<Alt<I>>::decode_elements(rest));
        const std::size_t used = RecordCodec<Alt<I>>::kCount;
        // Surplus elements are refused after the record has decoded, so a bad element is reported
        // before a bad length. With a record kCount of 1, ["interval", 5, 6] leaves two elements
        // in rest and fails, expecting "1 element in sequence".
        if (rest.size() > used) {
          return fail(invalid_length(rest.size(), std::to_string(used) + (used == 1 ? " element" : " elements") +
                                                      " in sequence"));
        }
        return V(std::in_place_index<I>, std::move(alt));
      });
    }
    return fail(invalid_type(describe(v), internal_expecting()));
  }

  static Result<V, JsonError> read_internal(Reader& r) {
    const int c = r.peek_token();
    if (c == '{') {
      // First pass: find the tag (checking the text on the way), then read
      // the object again as the tagged record, skipping the tag.
      const std::size_t start = r.offset();
      QZ_TRY(std::size_t index, scan_for_tag(r));
      // The offset was taken before the brace was eaten, and scan_for_tag has given back its
      // nesting level, so the second pass starts from the same place and depth as the first.
      r.rewind(start);
      return dispatch(index, [&]<std::size_t I>() {
        return wrap<I>(RecordCodec<Alt<I>>::read_skipping(r, tag_key()));
      });
    }
    // Without this option an array falls through to the type error below, whereas decode_internal
    // accepts arrays from a Value regardless.
    if (c == '[' && r.options().record_forms == RecordForms::kObjectsAndArrays) {
      QZ_TRY_VOID(r.enter_nested());
      r.eat();
      bool first = true;
      // Held as a Result with no early return, so that the nesting level is given back and the
      // closing bracket is tried even after a failure. An error from the elements then wins over
      // one from closing.
      Result<V, JsonError> out = read_tagged_elements(r, first);
      r.leave_nested();
      Result<void, JsonError> end = r.end_array();
      if (out.has_value() && !end.has_value()) return fail(std::move(end).error());
      if (!out.has_value()) return fail(r.fix_position(std::move(out).error()));
      return out;
    }
    return fail(r.peek_invalid_type(internal_expecting()));
  }

  // The tag and the record's fields are elements of one array. The caller's first flag is
  // therefore passed on to read_elements, which continues the list after the tag and does not
  // start a new one.
  static Result<V, JsonError> read_tagged_elements(Reader& r, bool& first) {
    QZ_TRY(bool more, r.next_element(first));
    if (!more) return fail(missing_field(tag_key()));
    QZ_TRY(std::size_t index, detail::read_variant_name(r, kTags));
    return dispatch(index, [&]<std::size_t I>() { return wrap<I>(RecordCodec<Alt<I>>::read_elements(r, first)); });
  }

  // At '{': reads the whole object and returns the index of its tag.
  static Result<std::size_t, JsonError> scan_for_tag(Reader& r) {
    QZ_TRY_VOID(r.enter_nested());
    r.eat();
    // Serves as the result and also as the mark by which a second tag is noticed.
    std::optional<std::size_t> found;
    // Holds only the duplicate tag error, which waits until the nesting level is given back; the
    // other failures in the loop return at once.
    Result<void, JsonError> status;
    bool first = true;
    while (status.has_value()) {
      Result<bool, JsonError> more = r.next_key(first);
      if (!more.has_value()) return fail(std::move(more).error());
      if (!*more) break;
      r.eat();
      QZ_TRY(std::string_view key, r.parse_string());
      if (key == tag_key()) {
        if (found) {
          status = fail(duplicate_field(tag_key()));
          break;
        }
        QZ_TRY_VOID(r.parse_colon());
        QZ_TRY(std::size_t index, detail::read_variant_name(r, kTags));
        found = index;
      } else {
        QZ_TRY_VOID(r.parse_colon());
        QZ_TRY_VOID(r.skip_value());
      }
    }
    r.leave_nested();
    Result<void, JsonError> end = r.end_object();
    // The duplicate tag is reported ahead of the error from end_object, since the loop was left in
    // the middle of a member. A missing tag comes last, so a badly closed object is reported as
    // that.
    if (!status.has_value()) return fail(r.fix_position(std::move(status).error()));
    QZ_TRY_VOID(end);
    if (!found) return fail(r.fix_position(missing_field(tag_key())));
    return *found;
  }
};

// Makes the codec the one used for a variant as soon as its VariantTraits are declared, with no
// further code per type.
template <DeclaredVariant V>
struct Codec<V> : VariantCodec<V> {};

}  // namespace qz::json
