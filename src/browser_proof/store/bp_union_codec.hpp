#pragma once
// The text reading of the two tagged unions in stored browser-proof records
// (a schedule's trigger, an environment's login strategy): one object with
// its "kind" tag beside the variant's fields, or an array whose first
// element is the tag and whose further elements are the fields.
//
// The whole union value is read before any field of its variant: a fault of
// the text or of the tag anywhere in it comes first, and the values beside
// the tag count toward the nesting limit as they are read. The variant's
// fields are then read from the kept text, and a fault among them is placed
// at the end of the union value. An array longer than its variant's fields
// fails with "invalid length <n>, expected <k> elements in sequence", n
// counting every element after the tag (a variant without fields takes the
// tag alone). Decoding a parsed value and writing are the tagged-variant
// codec's own.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json/decode_errors.hpp"
#include "core/json/record.hpp"
#include "core/json/tag_reading.hpp"
#include "core/json/variant_codec.hpp"

namespace qz::browser_proof {

template <class V>
struct BpTaggedUnionCodec;

template <class... Alts>
struct BpTaggedUnionCodec<std::variant<Alts...>> {
  using V = std::variant<Alts...>;
  using Base = json::VariantCodec<V>;
  using Traits = json::VariantTraits<V>;
  static constexpr std::size_t kCount = sizeof...(Alts);

  static Result<V, json::JsonError> decode(const json::Value& v) { return Base::decode(v); }
  static void write(json::Writer& w, const V& v) { Base::write(w, v); }
  static json::Value to_value(const V& v) { return Base::to_value(v); }

  static Result<V, json::JsonError> read(json::Reader& r) {
    const int c = r.peek_token();
    if (c != '{' && c != '[') return Base::read(r);
    const std::size_t start = r.offset();
    QZ_TRY(Scanned scanned, c == '{' ? scan_object(r) : scan_array(r));
    const std::size_t end = r.offset();
    r.rewind(start);
    Result<V, json::JsonError> out = dispatch(scanned.tag, [&]<std::size_t I>() {
      return c == '{' ? read_object_variant<I>(r) : read_array_variant<I>(r, scanned.elements);
    });
    r.rewind(end);
    if (!out.has_value()) {
      const json::JsonError& err = out.error();
      return fail(r.fix_position(json::JsonError(err.category(), err.message())));
    }
    return out;
  }

 private:
  struct Scanned {
    std::size_t tag = 0;
    std::size_t elements = 0;  // array form: the elements after the tag
  };

  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, V>;

  static constexpr std::span<const std::string_view> tags() { return {Traits::tags.data(), Traits::tags.size()}; }

  template <class F>
  static Result<V, json::JsonError> dispatch(std::size_t index, F&& f) {
    Result<V, json::JsonError> out = fail(json::JsonError::data(""));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (out = f.template operator()<I>(), true) : false) || ...);
    }(std::make_index_sequence<kCount>{});
    return out;
  }

  // At '{': reads the whole object, its tag by the tag rules and every other
  // member's value in full.
  static Result<Scanned, json::JsonError> scan_object(json::Reader& r) {
    QZ_TRY_VOID(r.enter_nested());
    r.eat();
    std::optional<std::size_t> found;
    Result<void, json::JsonError> status;
    bool first = true;
    while (true) {
      Result<bool, json::JsonError> more = r.next_key(first);
      if (!more.has_value()) return fail(std::move(more).error());
      if (!*more) break;
      r.eat();
      QZ_TRY(std::string_view key, r.parse_string());
      if (key == Traits::tag_key) {
        if (found) {
          status = fail(json::duplicate_field(Traits::tag_key));
          break;
        }
        QZ_TRY_VOID(r.parse_colon());
        QZ_TRY(std::size_t index, json::detail::read_variant_name(r, tags()));
        found = index;
      } else {
        QZ_TRY_VOID(r.parse_colon());
        QZ_TRY_VOID(r.parse_value());
      }
    }
    r.leave_nested();
    // The closing brace is read even after a fault inside, as the reference
    // reader does before it places a fault.
    Result<void, json::JsonError> end = r.end_object();
    if (!status.has_value()) return fail(r.fix_position(std::move(status).error()));
    QZ_TRY_VOID(end);
    if (!found) return fail(r.fix_position(json::missing_field(Traits::tag_key)));
    return Scanned{.tag = *found};
  }

  // At '[': the tag first, then every further element in full.
  static Result<Scanned, json::JsonError> scan_array(json::Reader& r) {
    QZ_TRY_VOID(r.enter_nested());
    r.eat();
    bool first = true;
    Result<Scanned, json::JsonError> out = [&]() -> Result<Scanned, json::JsonError> {
      QZ_TRY(bool more, r.next_element(first));
      if (!more) return fail(json::missing_field(Traits::tag_key));
      Scanned scanned;
      QZ_TRY(scanned.tag, json::detail::read_variant_name(r, tags()));
      while (true) {
        QZ_TRY(bool next, r.next_element(first));
        if (!next) break;
        QZ_TRY_VOID(r.parse_value());
        ++scanned.elements;
      }
      return scanned;
    }();
    r.leave_nested();
    Result<void, json::JsonError> end = r.end_array();
    if (!out.has_value()) return fail(r.fix_position(std::move(out).error()));
    QZ_TRY_VOID(end);
    return out;
  }

  template <std::size_t I>
  static Result<V, json::JsonError> read_object_variant(json::Reader& r) {
    QZ_TRY(Alt<I> alt, json::RecordCodec<Alt<I>>::read_skipping(r, Traits::tag_key));
    return V(std::in_place_index<I>, std::move(alt));
  }

  // The array read again, already known to be well formed: the fields after
  // the tag, then no further element.
  template <std::size_t I>
  static Result<V, json::JsonError> read_array_variant(json::Reader& r, std::size_t elements) {
    QZ_TRY_VOID(r.enter_nested());
    r.eat();
    bool first = true;
    Result<Alt<I>, json::JsonError> alt = [&]() -> Result<Alt<I>, json::JsonError> {
      QZ_TRY(const bool tagged, r.next_element(first));
      (void)tagged;
      QZ_TRY_VOID(r.skip_value());
      return json::RecordCodec<Alt<I>>::read_elements(r, first);
    }();
    r.leave_nested();
    if (!alt.has_value()) return fail(std::move(alt).error());
    constexpr std::size_t used = json::RecordCodec<Alt<I>>::kCount;
    if (elements > used) {
      return fail(json::invalid_length(elements, std::to_string(used) + (used == 1 ? " element" : " elements") +
                                                     " in sequence"));
    }
    return V(std::in_place_index<I>, std::move(*alt));
  }
};

}  // namespace qz::browser_proof
