#pragma once
// The strict YAML layer of the preflight files (manifests, catalog entries):
// one document read through yaml-cpp's event parser into a tree of our own,
// which keeps what yaml-cpp's node API loses: every key of a mapping in file
// order (so a key given twice can be refused), whether a scalar was plain or
// quoted (a quoted "true" is text, a plain true a boolean), and whether a
// null was written (`~`, `null`) or nothing followed the colon.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace qz::preflight {

struct YamlNode {
  enum class Kind : std::uint8_t {
    kNothing,  // nothing was written where a value belongs
    kNull,     // a written null: ~, null, Null, NULL
    kScalar,
    kSequence,
    kMapping,
  };
  // Declared here, defaulted in the source: a vector of a type that holds
  // this one can only be destroyed or copied once this type is complete.
  YamlNode();
  ~YamlNode();
  YamlNode(const YamlNode&);
  YamlNode(YamlNode&&) noexcept;
  YamlNode& operator=(const YamlNode&);
  YamlNode& operator=(YamlNode&&) noexcept;

  Kind kind = Kind::kNothing;
  std::string text;                                    // kScalar
  bool plain = false;                                  // kScalar: written without quotes or block indicator
  std::vector<YamlNode> items;                         // kSequence
  std::vector<std::pair<YamlNode, YamlNode>> entries;  // kMapping, file order
  // Where the node starts, 1-based, for messages.
  std::size_t line = 0;
  std::size_t column = 0;

  [[nodiscard]] bool is_null_like() const { return kind == Kind::kNothing || kind == Kind::kNull; }
};

// Exactly one document: none gives "EOF while parsing a value", two or more
// "deserializing from YAML containing more than one document is not
// supported"; a syntax error gives yaml-cpp's own words with the position.
Result<YamlNode, std::string> parse_single_yaml_document(std::string_view text);

// " at line L column C" for a message about `node`.
[[nodiscard]] std::string yaml_position(const YamlNode& node);

}  // namespace qz::preflight
