#pragma once
// Case folding of text for orderings the user sees (a folder listing sorted
// without regard to case), and the letter-or-number class of a code point. Code points are mapped one to one by the C
// library's Unicode tables (C.UTF-8), whatever the process locale is.

#include <string>
#include <string_view>

namespace qz {

// `text` with every code point lower-cased; ill-formed bytes are kept as
// they are. Without the C.UTF-8 tables only ASCII letters are lowered.
[[nodiscard]] std::string to_unicode_lower(std::string_view text);

// `text` with every code point upper-cased by the same one-to-one tables
// (a letter without a single upper-case form stays); ill-formed bytes are
// kept. Without the C.UTF-8 tables only ASCII letters are raised.
[[nodiscard]] std::string to_unicode_upper(std::string_view text);

// `text` with its ASCII letters lower-cased and every other byte as it is
// (header values, protocol words).
[[nodiscard]] std::string to_ascii_lower(std::string_view text);

// Whether two texts are equal when only the ASCII letters are compared
// without regard to case (every other byte must match).
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether `text` begins with `lower_prefix` when its ASCII letters are
// lowered (the prefix is given in lower case: "file://", "urn:uuid:").
[[nodiscard]] bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view lower_prefix);

// 0-9, a-f or A-F.
[[nodiscard]] constexpr bool is_ascii_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the code point is a letter or a number by the same tables (ASCII
// letters and digits without them).
[[nodiscard]] bool is_unicode_letter_or_number(char32_t code_point);

// The full lower-casing that orderings of stored lists use: the mapping
// above, plus U+0130 (capital I with dot) to "i" and U+0307, and the capital
// sigma to the final small sigma where a cased letter precedes it and none
// follows it (Final_Sigma), to the ordinary small sigma elsewhere.
[[nodiscard]] std::string to_full_unicode_lower(std::string_view text);

}  // namespace qz
