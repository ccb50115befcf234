#pragma once
// Small shapings of text lists that several features share before they show
// or store user-supplied items.

#include <cstddef>
#include <string>
#include <vector>

namespace qz {

// The texts trimmed, in order, without those that are blank afterwards or
// that hold a NUL, a line feed or a carriage return.
[[nodiscard]] std::vector<std::string> clean_text_list(const std::vector<std::string>& texts);

// Each text trimmed and, when longer than 600 characters (Unicode scalar
// values), cut to its first 600 followed by "…"; blank results dropped; at
// most `max_count` kept, in order.
[[nodiscard]] std::vector<std::string> truncate_text_list(const std::vector<std::string>& texts, std::size_t max_count);

// One line "- " + text per non-empty text, in order (texts are not trimmed).
[[nodiscard]] std::vector<std::string> bullet_lines(const std::vector<std::string>& texts);

}  // namespace qz
