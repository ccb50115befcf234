#pragma once
// The YAML writer of the preflight files. A value tree is written as one
// block document whose texts always read back as the same texts: a text is
// left plain only when no reader could take it for a null, a boolean, a
// number or a structure; a text holding a line break goes out as a literal
// block with an explicit indentation and chomping indicator when that is
// exact, and every other text double-quoted with escapes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::preflight {

struct YamlOut {
  enum class Kind : std::uint8_t { kNull, kBoolean, kInteger, kText, kSequence, kMapping };
  // Declared here, defaulted in the source: a vector of a type that holds
  // this one can only be destroyed or copied once this type is complete.
  YamlOut();
  ~YamlOut();
  YamlOut(const YamlOut&);
  YamlOut(YamlOut&&) noexcept;
  YamlOut& operator=(const YamlOut&);
  YamlOut& operator=(YamlOut&&) noexcept;

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t integer = 0;
  std::string text;
  std::vector<YamlOut> items;
  std::vector<std::pair<std::string, YamlOut>> entries;

  static YamlOut null() { return {}; }
  static YamlOut of_kind(Kind kind) {
    YamlOut out;
    out.kind = kind;
    return out;
  }
  static YamlOut of(bool value) {
    YamlOut out = of_kind(Kind::kBoolean);
    out.boolean = value;
    return out;
  }
  static YamlOut of(std::uint64_t value) {
    YamlOut out = of_kind(Kind::kInteger);
    out.integer = value;
    return out;
  }
  static YamlOut of(std::string value) {
    YamlOut out = of_kind(Kind::kText);
    out.text = std::move(value);
    return out;
  }
  // The text, or null when there is none.
  static YamlOut of(const std::optional<std::string>& value) { return value ? of(*value) : null(); }
  static YamlOut sequence() { return of_kind(Kind::kSequence); }
  static YamlOut mapping() { return of_kind(Kind::kMapping); }

  YamlOut& add(std::string key, YamlOut value) {
    entries.emplace_back(std::move(key), std::move(value));
    return *this;
  }
};

// Literal blocks are left out when `literal_blocks` is false (every text
// with a line break is then double-quoted).
[[nodiscard]] std::string write_yaml_document(const YamlOut& root, bool literal_blocks = true);

// `text` as one double-quoted YAML scalar.
[[nodiscard]] std::string yaml_double_quoted(std::string_view text);

}  // namespace qz::preflight
