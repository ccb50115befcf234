#pragma once
// The changelog's text limit: a text longer than the limit (in characters)
// is cut at its last white space when that lies at or past half the limit
// (a byte offset compared with the character count), otherwise at the
// limit itself; trailing white space goes and "…" is appended. A text
// within the limit comes back unchanged. Applying it twice changes nothing
// more. Pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace qz::changelog {

inline constexpr std::size_t kHeadlineCharacters = 160;

[[nodiscard]] std::string truncate_at_word_boundary(std::string_view text, std::size_t max_characters);
[[nodiscard]] std::string truncate_headline(std::string_view text);

}  // namespace qz::changelog
