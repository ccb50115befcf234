/*
 * Cuts the front matter out of a Markdown text, reads it through yaml-cpp and writes single
 * scalars back. A caller strips byte-order marks first, passes the text to find_front_matter,
 * gives the yaml view to read_front_matter_mapping and then takes fields from the node with
 * scalar_text, text_list and mapping_list. Repeated keys are refused once for the top mapping and
 * again for each entry of a mapping list. The views in a block point into the caller's text, which
 * must outlive them.
 */
#include "utils/front_matter.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/json/decode_errors.hpp"

namespace qz::utils {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_trailing_carriage_returns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Repeats are an error in the front matter: the reader keeps both pairs and
// any lookup would silently take the first.
Result<void, std::string> refuse_repeated_keys(const YAML::Node& mapping) {
  std::vector<std::string> seen;
  for (const auto& pair : mapping) {
    // Keys compare by their scalar text, so a plain and a quoted spelling of the same key count as
    // a repeat.
    const std::string key = pair.first.IsScalar() ? pair.first.Scalar() : std::string();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return fail("duplicate field `" + key + "`");
    seen.push_back(key);
  }
  return {};
}

// Unquoted, these words read back as null, which scalar_text reports as no value. Words such as
// true or 12 need no quotes for it, since it returns a scalar's text whatever type that text
// suggests.
bool is_reserved_word(std::string_view value) {
  static constexpr std::array<std::string_view, 4> kNulls{"null", "Null", "NULL", "~"};
  return std::find(kNulls.begin(), kNulls.end(), value) != kNulls.end();
}

bool needs_quotes(std::string_view value, ScalarPlace place) {
  if (value.empty() || is_reserved_word(value)) return true;
  static constexpr std::string_view kIndicators = "@!&*>[`{|%#,]}'\"";
  const char first = value.front();
  if (kIndicators.find(first) != std::string_view::npos) return true;
  // "-", "?" and ":" open a plain value only where the reader does not take
  // them for an indicator: in a block before a character other than a blank,
  // inside "[...]" and "{...}" never.
  if ((first == '-' || first == '?' || first == ':') &&
      (place == ScalarPlace::kFlow || value.size() == 1 || value[1] == ' ' || value[1] == '\t')) {
    return true;
  }
  // A reader trims blanks at either end of a plain value, and a final colon would make the value a
  // mapping key.
  if (first == ' ' || first == '\t' || value.back() == ' ' || value.back() == '\t' || value.back() == ':') return true;
  // Unquoted, "a: b" would read as a mapping and "a #b" as "a" followed by a comment; "a:b" and
  // "a#b" are harmless and stay plain.
  if (value.find(": ") != std::string_view::npos || value.find(" #") != std::string_view::npos) return true;
  // Inside "[...]" and "{...}" these end a plain value (the reader also ends
  // one at a "?").
  if (place == ScalarPlace::kFlow && value.find_first_of(",[]{}?") != std::string_view::npos) return true;
  return std::any_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '"';
  });
}

// How a value that is no mapping is named in a type error.
std::string found_text(const YAML::Node& node) {
  if (node.IsSequence()) return "sequence";
  // mapping_list calls this only for items that are no mapping, so what is left here is a null.
  if (!node.IsScalar()) return "unit value";
  return json::describe_string(node.Scalar());
}

}  // namespace

std::string_view skip_byte_order_marks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::optional<FrontMatterBlock> find_front_matter(std::string_view text) {
  if (!text.starts_with("---")) return std::nullopt;
  std::size_t start = 3;
  // With "---\r\n" the byte after the hyphens is not a line feed, so the block then starts with
  // "\r\n".
  if (start < text.size() && text[start] == '\n') ++start;
  // The closing line starts after a line feed; the opening hyphens' own line
  // cannot close the block.
  std::size_t line_start = text.find('\n', 3);
  if (line_start == std::string_view::npos) return std::nullopt;
  ++line_start;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    // A closing line that ends the text needs no line feed.
    if (line_end == std::string_view::npos) line_end = text.size();
    if (without_trailing_carriage_returns(text.substr(line_start, line_end - line_start)) == "---") {
      // For "---\na: 1\n---\nbody" start is 4 and the closing line begins at 9, so the block is
      // the five bytes "a: 1\n". rest then moves from 12 past the line feed to "body"; blank lines
      // before the body would be skipped as well.
      const std::size_t yaml_end = std::max(line_start, start);
      std::size_t rest = line_end;
      while (rest < text.size() && (text[rest] == '\r' || text[rest] == '\n')) ++rest;
      return FrontMatterBlock{.yaml = text.substr(start, yaml_end - start), .rest = text.substr(rest)};
    }
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  return std::nullopt;
}

Result<YAML::Node, std::string> read_front_matter_mapping(std::string_view yaml) {
  YAML::Node document;
  // yaml-cpp reports malformed input by throwing; the catch turns that into an ordinary failure
  // for the caller.
  try {
    document = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& error) {
    return fail(std::string(error.what()));
  }
  // A new empty map can be indexed like any other, so callers see each field as absent and need no
  // case for an empty block.
  if (document.IsNull()) return YAML::Node(YAML::NodeType::Map);
  if (!document.IsMap()) return fail(std::string("invalid type: expected a mapping"));
  QZ_TRY_VOID(refuse_repeated_keys(document));
  return document;
}

Result<void, std::string> check_mapping_fields(const YAML::Node& mapping,
                                               std::initializer_list<std::string_view> required) {
  QZ_TRY_VOID(refuse_repeated_keys(mapping));
  for (const std::string_view key : required) {
    const YAML::Node value = mapping[std::string(key)];
    // Looking up an absent key in a const node gives an undefined node and adds nothing to the
    // mapping. IsDefined has to come first, because asking such a node for its type throws.
    if (!value.IsDefined() || value.IsNull()) return fail("missing field `" + std::string(key) + "`");
  }
  return {};
}

Result<std::optional<std::string>, std::string> scalar_text(const YAML::Node& mapping, std::string_view key) {
  const YAML::Node value = mapping[std::string(key)];
  if (!value.IsDefined() || value.IsNull()) return std::optional<std::string>();
  if (!value.IsScalar()) return fail("invalid type: expected a string for `" + std::string(key) + "`");
  // The text is taken as written: `n: 12` gives "12", and a quoted empty string gives a present,
  // empty text, unlike null.
  return std::optional<std::string>(value.Scalar());
}

Result<std::vector<std::string>, std::string> text_list(const YAML::Node& mapping, std::string_view key) {
  const YAML::Node value = mapping[std::string(key)];
  std::vector<std::string> items;
  if (!value.IsDefined() || value.IsNull()) return items;
  const auto refused = [&] { return fail("invalid type: expected a sequence of strings for `" + std::string(key) + "`"); };
  if (!value.IsSequence()) return refused();
  for (const auto& item : value) {
    // One null or nested item refuses the whole list: "[a, ~]" fails rather than giving just "a".
    if (!item.IsScalar()) return refused();
    items.push_back(item.Scalar());
  }
  return items;
}

Result<std::vector<YAML::Node>, std::string> mapping_list(const YAML::Node& mapping, std::string_view key,
                                                          std::string_view record,
                                                          std::initializer_list<std::string_view> required) {
  const YAML::Node value = mapping[std::string(key)];
  std::vector<YAML::Node> items;
  if (!value.IsDefined() || value.IsNull()) return items;
  if (!value.IsSequence()) {
    return fail("invalid type: expected a sequence of mappings for `" + std::string(key) + "`");
  }
  for (const auto& item : value) {
    if (!item.IsMap()) return fail("invalid type: " + found_text(item) + ", expected " + std::string(record));
    // The first bad entry ends the read, so a caller gets either the complete list or an error,
    // never a part of it.
    QZ_TRY_VOID(check_mapping_fields(item, required));
    // Copying a YAML::Node shares the underlying data, so a change made through an item would show
    // in the document too.
    items.push_back(item);
  }
  return items;
}

std::string yaml_scalar(std::string_view value, ScalarPlace place) {
  if (!needs_quotes(value, place)) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    switch (c) {
      // A backslash alone does not call for quotes, since it is literal in a plain value; inside
      // double quotes it starts an escape and must be doubled.
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace qz::utils
