#pragma once
// The links of a note body: texts between double square brackets, outside
// fenced blocks and inline code. "[[target#heading|display]]", with
// "meta:" before the target naming a note of the meta-vault. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::recall {

struct WikiLink {
  std::string target;  // trimmed, never empty
  std::string display;
  std::string raw;  // the whole inner text, trimmed
  std::optional<std::string> heading;
  bool is_meta = false;
};

// In the order they appear; a target may repeat.
[[nodiscard]] std::vector<WikiLink> extract_wikilinks(std::string_view body);

// SHA-256 of the body's bytes, 64 lower-case hex digits: what tells a changed
// note from an unchanged one (the title and front matter are not in it).
[[nodiscard]] std::string compute_body_hash(std::string_view body);

}  // namespace qz::recall
