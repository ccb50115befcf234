#pragma once
// Ill-formed UTF-8 and the text that lenient decoding must make of it: one
// U+FFFD for each maximal subpart, every byte around it kept. Shared by the
// tests of everything that turns outside bytes into text.

#include <array>
#include <string_view>

namespace qz::testing {

struct IllFormedUtf8 {
  std::string_view name;
  std::string_view bytes;
  std::string_view text;  // what a lenient decoder makes of `bytes`
};

inline constexpr std::array<IllFormedUtf8, 7> kIllFormedUtf8 = {{
    // C0 and C1 never lead: each byte stands alone.
    {"overlong two-byte '/'", "a\xC0\xAF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
    {"overlong three-byte form", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate U+D800", "x\xED\xA0\x80", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
    // A sequence cut short is one replacement, and the text after it stays.
    {"truncated mid-text", "a\xE2\x82" "bc", "a\xEF\xBF\xBD" "bc"},
    {"truncated before the last byte", "x\xE2y", "x\xEF\xBF\xBDy"},
    {"truncated at the end", "ab\xF0\x9F\x98", "ab\xEF\xBF\xBD"},
}};

}  // namespace qz::testing
