#pragma once
// The "{{key}}" placeholders of document templates: finding their keys and
// replacing them, also where a word processor split one over several runs
// of markup ("{{client.</w:t></w:r><w:r><w:t>name}}").

#include <set>
#include <string>
#include <string_view>

namespace qz::practice {

// Adds to `keys` the key of every "{{key}}" in `text`, a key being one or
// more of A–Z, a–z, 0–9, "_" and ".".
void collect_placeholder_keys(std::string_view text, std::set<std::string>& keys);

// `text` with every markup tag ("<" then at least one character other than
// ">", then ">") removed.
[[nodiscard]] std::string strip_markup_tags(std::string_view text);

// Every "{{key}}" of `text` replaced by `replacement`, left to right without
// overlaps: first where it stands whole, then where markup tags stand
// between its characters (the tags go with it). Inserted text is not
// scanned again by the same pass.
[[nodiscard]] std::string replace_placeholder(std::string_view text, std::string_view key,
                                              std::string_view replacement);

}  // namespace qz::practice
