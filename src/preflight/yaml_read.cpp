#include "preflight/yaml_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/json/decode_errors.hpp"

namespace qz::preflight {
namespace {

bool all_of_chars(std::string_view text, auto predicate) {
  return !text.empty() && std::all_of(text.begin(), text.end(), predicate);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_core_float(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (text == ".inf" || text == ".Inf" || text == ".INF") return true;
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - start;
  };
  const std::size_t whole = digits();
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (whole == 0 && fraction == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

bool is_core_integer(std::string_view text) {
  if (text.starts_with("0o")) return all_of_chars(text.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  if (text.starts_with("0x")) {
    return all_of_chars(text.substr(2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return all_of_chars(text, is_digit);
}

std::string at_node(const YamlNode& node, std::string message) { return message + yaml_position(node); }

// A mapping's keys in file order: those `is_known` refuses are skipped with
// their values, a known key given twice is refused, every other handed to
// `read`.
template <class IsKnown>
YamlResult<void> read_known_fields(const YamlNode& node, std::string_view expected, const IsKnown& is_known,
                                   const FieldHandler& read) {
  if (node.kind == YamlNode::Kind::kNothing) return {};
  if (node.kind != YamlNode::Kind::kMapping) return fail(invalid_type(node, expected));
  std::vector<std::string_view> seen;
  for (const auto& [key_node, value] : node.entries) {
    if (key_node.kind != YamlNode::Kind::kScalar) continue;
    const std::string_view key = key_node.text;
    if (!is_known(key)) continue;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      return fail(at_node(key_node, fmt::format("duplicate field `{}`", key)));
    }
    seen.push_back(key);
    QZ_TRY_VOID(read(key, value));
  }
  return {};
}

}  // namespace

PlainKind resolve_plain_scalar(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return PlainKind::kNull;
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE") {
    return PlainKind::kBool;
  }
  if (is_core_integer(text)) return PlainKind::kInteger;
  if (is_core_float(text) || text == ".nan" || text == ".NaN" || text == ".NAN") return PlainKind::kFloat;
  return PlainKind::kText;
}

std::string describe_yaml_value(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::kNothing:
    case YamlNode::Kind::kNull:
      return "unit value";
    case YamlNode::Kind::kSequence:
      return "sequence";
    case YamlNode::Kind::kMapping:
      return "map";
    case YamlNode::Kind::kScalar:
      break;
  }
  if (node.plain) {
    switch (resolve_plain_scalar(node.text)) {
      case PlainKind::kBool:
        return fmt::format("boolean `{}`", node.text);
      case PlainKind::kInteger:
        return fmt::format("integer `{}`", node.text);
      case PlainKind::kFloat:
        return fmt::format("floating point `{}`", node.text);
      case PlainKind::kNull:
        return "unit value";
      case PlainKind::kText:
        break;
    }
  }
  return fmt::format("string \"{}\"", node.text);
}

std::string invalid_type(const YamlNode& node, std::string_view expected) {
  return at_node(node, fmt::format("invalid type: {}, expected {}", describe_yaml_value(node), expected));
}

std::string missing_field(const YamlNode& mapping, std::string_view key) {
  return at_node(mapping, fmt::format("missing field `{}`", key));
}

YamlResult<std::string> read_scalar_text(const YamlNode& node) {
  if (node.kind != YamlNode::Kind::kScalar) return fail(invalid_type(node, "a string"));
  return node.text;
}

YamlResult<std::string> read_strict_text(const YamlNode& node) {
  if (node.kind != YamlNode::Kind::kScalar || (node.plain && resolve_plain_scalar(node.text) != PlainKind::kText)) {
    return fail(invalid_type(node, "a string"));
  }
  return node.text;
}

YamlResult<std::optional<std::string>> read_optional_scalar_text(const YamlNode& node) {
  if (node.is_null_like()) return std::optional<std::string>();
  QZ_TRY(auto text, read_scalar_text(node));
  return std::optional<std::string>(std::move(text));
}

YamlResult<std::optional<std::string>> read_optional_strict_text(const YamlNode& node) {
  if (node.is_null_like()) return std::optional<std::string>();
  QZ_TRY(auto text, read_strict_text(node));
  return std::optional<std::string>(std::move(text));
}

YamlResult<bool> read_boolean(const YamlNode& node) {
  if (node.kind == YamlNode::Kind::kScalar && node.plain) {
    if (node.text == "true" || node.text == "True" || node.text == "TRUE") return true;
    if (node.text == "false" || node.text == "False" || node.text == "FALSE") return false;
  }
  return fail(invalid_type(node, "a boolean"));
}

YamlResult<std::uint64_t> read_unsigned(const YamlNode& node, std::uint64_t max, std::string_view expected) {
  if (node.kind != YamlNode::Kind::kScalar || !node.plain || resolve_plain_scalar(node.text) != PlainKind::kInteger) {
    return fail(invalid_type(node, expected));
  }
  std::string_view digits = node.text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.starts_with('-') || digits.starts_with("0x") || digits.starts_with("0o") || error != std::errc() ||
      end != digits.data() + digits.size() || value > max) {
    return fail(at_node(node, fmt::format("invalid value: integer `{}`, expected {}", node.text, expected)));
  }
  return value;
}

YamlResult<std::vector<std::string>> read_text_sequence(const YamlNode& node, bool strict, bool nothing_is_empty) {
  if (nothing_is_empty && node.kind == YamlNode::Kind::kNothing) return std::vector<std::string>();
  if (node.kind != YamlNode::Kind::kSequence) return fail(invalid_type(node, "a sequence"));
  std::vector<std::string> texts;
  for (const auto& item : node.items) {
    QZ_TRY(auto text, strict ? read_strict_text(item) : read_scalar_text(item));
    texts.push_back(std::move(text));
  }
  return texts;
}

YamlResult<std::size_t> read_word(const YamlNode& node, std::span<const std::string_view> words) {
  std::string allowed;
  for (const auto word : words) allowed += (allowed.empty() ? "`" : ", `") + std::string(word) + "`";
  if (node.kind != YamlNode::Kind::kScalar) return fail(invalid_type(node, "one of " + allowed));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (node.plain && node.text == words[i]) return i;
  }
  return fail(at_node(node, fmt::format("unknown variant `{}`, expected {}", node.text, allowed)));
}

YamlResult<void> read_mapping_fields(const YamlNode& node, std::string_view expected,
                                     std::initializer_list<std::string_view> known, const FieldHandler& read) {
  return read_known_fields(node, expected, [&](std::string_view key) {
    return std::find(known.begin(), known.end(), key) != known.end();
  }, read);
}

YamlResult<void> read_variant_fields(const YamlNode& node, std::string_view expected,
                                     std::span<const VariantField> fields, const FieldHandler& read) {
  if (node.kind != YamlNode::Kind::kSequence) {
    return read_known_fields(node, expected, [&](std::string_view key) {
      return std::any_of(fields.begin(), fields.end(), [&](const VariantField& field) { return field.key == key; });
    }, read);
  }
  // The first element is the tag.
  const std::size_t given = node.items.empty() ? 0 : node.items.size() - 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i < given) {
      QZ_TRY_VOID(read(fields[i].key, node.items[i + 1]));
    } else if (!fields[i].has_default) {
      return fail(at_node(node, fmt::format("invalid length {}, expected {}", i,
                                            json::with_elements(expected, fields.size()))));
    }
  }
  if (given > fields.size()) {
    return fail(at_node(node, fmt::format("invalid length {}, expected {} {} in sequence", given, fields.size(),
                                          fields.size() == 1 ? "element" : "elements")));
  }
  return {};
}

YamlResult<const YamlNode*> find_kind_tag(const YamlNode& node) {
  if (node.kind == YamlNode::Kind::kSequence) {
    if (node.items.empty()) return fail(missing_field(node, "kind"));
    return &node.items.front();
  }
  const YamlNode* kind = nullptr;
  for (const auto& [key_node, value] : node.entries) {
    if (key_node.kind != YamlNode::Kind::kScalar || key_node.text != "kind") continue;
    if (kind != nullptr) return fail(at_node(key_node, "duplicate field `kind`"));
    kind = &value;
  }
  if (kind == nullptr) return fail(missing_field(node, "kind"));
  return kind;
}

}  // namespace qz::preflight
