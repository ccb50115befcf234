#pragma once
// The front matter of command, prompt and skill files: a block of
// "key: value" lines between an opening "---" and a later line feed plus
// "---". A small line reader, not YAML: every line stands alone.
//
// Keys are lower-cased (full Unicode); values are trimmed, then stripped of
// surrounding double quotes, then of surrounding single quotes. Lines that
// are empty, begin with "#" or hold no ":" are skipped; a later key replaces
// an earlier one. The body is what follows the closing "---" (on its line
// too), without leading line feeds (a carriage return stops the stripping).
// A text without a well-formed block has no fields and is its own body,
// leading white space included. Never fails; pure.

#include <string>
#include <string_view>
#include <unordered_map>

namespace qz::composer {

struct CommandFrontMatter {
  std::unordered_map<std::string, std::string> fields;
  // A view into the parsed text.
  std::string_view body;

  // The value of `key` (lower case), or null.
  [[nodiscard]] const std::string* find(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
  }
};

[[nodiscard]] CommandFrontMatter parse_front_matter(std::string_view text);

}  // namespace qz::composer
