#pragma once
// Reading typed fields out of the strict YAML tree (yaml_tree.hpp), with the
// messages every preflight file reports: "missing field `k`", "duplicate
// field `k`", "invalid type: <found>, expected <wanted>", "invalid value:
// ...", "unknown variant `w`, expected `a`, `b`", each followed by where in
// the text it happened.
//
// Plain scalars resolve by the YAML 1.2 core schema (null, booleans,
// integers, floats, else text); quoted and block scalars are always text.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "preflight/yaml_tree.hpp"

namespace qz::preflight {

template <class T>
using YamlResult = Result<T, std::string>;

enum class PlainKind : std::uint8_t { kNull, kBool, kInteger, kFloat, kText };
[[nodiscard]] PlainKind resolve_plain_scalar(std::string_view text);

// "unit value", "boolean `true`", "integer `42`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
[[nodiscard]] std::string describe_yaml_value(const YamlNode& node);
[[nodiscard]] std::string invalid_type(const YamlNode& node, std::string_view expected);
[[nodiscard]] std::string missing_field(const YamlNode& mapping, std::string_view key);

// Any scalar's text, as written (a plain 1.0 is "1.0").
YamlResult<std::string> read_scalar_text(const YamlNode& node);
// Only a quoted scalar or a plain one that resolves to text.
YamlResult<std::string> read_strict_text(const YamlNode& node);
// Null or nothing: none; otherwise the reader above.
YamlResult<std::optional<std::string>> read_optional_scalar_text(const YamlNode& node);
YamlResult<std::optional<std::string>> read_optional_strict_text(const YamlNode& node);
// A plain true/True/TRUE/false/False/FALSE.
YamlResult<bool> read_boolean(const YamlNode& node);
// A plain decimal integer within range.
YamlResult<std::uint64_t> read_unsigned(const YamlNode& node, std::uint64_t max, std::string_view expected);
// A sequence of texts; nothing reads as empty when `nothing_is_empty`.
YamlResult<std::vector<std::string>> read_text_sequence(const YamlNode& node, bool strict, bool nothing_is_empty);
// One of `words`, written as a plain scalar; its index.
YamlResult<std::size_t> read_word(const YamlNode& node, std::span<const std::string_view> words);

// Walks a mapping's keys in file order: keys outside `known` are skipped
// with their values, a known key given twice is refused, and every other is
// handed to `read`. Nothing written where the mapping belongs reads as a
// mapping without keys; anything else but a mapping is a type error.
using FieldHandler = std::function<YamlResult<void>(std::string_view key, const YamlNode& value)>;
YamlResult<void> read_mapping_fields(const YamlNode& node, std::string_view expected,
                                     std::initializer_list<std::string_view> known, const FieldHandler& read);

// One field of a tagged union's variant, in declared order. `has_default`:
// the field may be left out at the end of the sequence form.
struct VariantField {
  std::string_view key;
  bool has_default = false;
};

// The fields of a tagged union's variant, from either form of the union: the
// tagged mapping, read as read_mapping_fields does (its `kind` is no field),
// or a sequence whose first element is the tag and whose further elements
// are the fields in declared order, each handed to `read` under its field's
// key. `expected` names the variant ("struct variant Remediation::Automated");
// a sequence that ends before a field without a default fails with "invalid
// length I, expected <expected> with N elements" (I the field's place), one
// with more elements than fields with "invalid length M, expected N elements
// in sequence".
YamlResult<void> read_variant_fields(const YamlNode& node, std::string_view expected,
                                     std::span<const VariantField> fields, const FieldHandler& read);

// The tag of a tagged union, with the rest untouched: the value of `kind` in
// a mapping (a missing or repeated `kind` is refused), the first element of a
// sequence (an empty one lacks `kind`).
YamlResult<const YamlNode*> find_kind_tag(const YamlNode& node);

}  // namespace qz::preflight
