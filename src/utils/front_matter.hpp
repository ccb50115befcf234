#pragma once
// The YAML front matter of Markdown files (notes, project documents): finding
// the block, reading it as a mapping that refuses repeated keys, and writing
// scalars so that a YAML reader gives back the same text. Pure.

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <initializer_list>

#include "core/result.hpp"

namespace qz::utils {

struct FrontMatterBlock {
  std::string_view yaml;  // between the opening hyphens (and their line feed) and the closing line
  std::string_view rest;  // after the closing line and the line ends that follow it
};

// The text must begin with "---" (byte-order marks already skipped); the
// block ends at the first later line that is exactly "---" once its trailing
// carriage returns are removed. None without such a line.
[[nodiscard]] std::optional<FrontMatterBlock> find_front_matter(std::string_view text);

// `text` less its leading byte-order marks (U+FEFF, any number).
[[nodiscard]] std::string_view skip_byte_order_marks(std::string_view text);

// The block as a mapping (an empty block reads as an empty mapping). Fails
// with the reader's message, "duplicate field `{key}`" for a key given twice,
// or "invalid type: expected a mapping" for any other document.
Result<YAML::Node, std::string> read_front_matter_mapping(std::string_view yaml);

// Checks a mapping nested in the front matter (a list entry): the repeated
// key and "missing field `{key}`" for each required key absent or null.
Result<void, std::string> check_mapping_fields(const YAML::Node& mapping,
                                               std::initializer_list<std::string_view> required);

// A scalar value as text: absent and YAML null give none; a sequence or a
// mapping fails with "invalid type: expected a string for `{key}`".
Result<std::optional<std::string>, std::string> scalar_text(const YAML::Node& mapping, std::string_view key);

// A list of texts: absent and null give an empty list; anything but a
// sequence of scalars fails with "invalid type: expected a sequence of
// strings for `{key}`".
Result<std::vector<std::string>, std::string> text_list(const YAML::Node& mapping, std::string_view key);

// A list of mappings, each checked with `check_mapping_fields`; anything but
// a sequence fails with "invalid type: expected a sequence of mappings for
// `{key}`", an item that is no mapping with "invalid type: {found}, expected
// {record}" (`record` names the items: "struct PriorOccurrence"; every
// scalar is found as a string, as scalar_text reads it, a null as "unit
// value").
Result<std::vector<YAML::Node>, std::string> mapping_list(const YAML::Node& mapping, std::string_view key,
                                                          std::string_view record,
                                                          std::initializer_list<std::string_view> required);

// Where a scalar is written: a block value or item ("key: v", "  - v"), or
// an item inside a flow form ("[a, b]", "{k: v}"), where the flow
// indicators also need quotes.
enum class ScalarPlace { kBlock, kFlow };

// The value plain when a reader reads it back as the same text, else in
// double quotes with backslash escapes.
[[nodiscard]] std::string yaml_scalar(std::string_view value, ScalarPlace place = ScalarPlace::kBlock);

}  // namespace qz::utils
