#include "core/unicode_case.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <locale.h>
#include <wctype.h>

#include "core/utf8.hpp"

namespace qz {
namespace unicode_case_detail {

locale_t utf8_ctype() {
  // Made once and kept for the life of the process.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t lower_code_point(char32_t code_point) {
  if (const locale_t locale = utf8_ctype(); locale != static_cast<locale_t>(nullptr)) {
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code_point), locale));
  }
  return code_point >= U'A' && code_point <= U'Z' ? code_point + 32 : code_point;
}

char32_t upper_code_point(char32_t code_point) {
  if (const locale_t locale = utf8_ctype(); locale != static_cast<locale_t>(nullptr)) {
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(code_point), locale));
  }
  return code_point >= U'a' && code_point <= U'z' ? code_point - 32 : code_point;
}

// Whether the letter has a case at all (an approximation of the Cased
// property from the one-to-one tables).
bool is_cased(char32_t code_point) {
  if (const locale_t locale = utf8_ctype(); locale != static_cast<locale_t>(nullptr)) {
    const auto wide = static_cast<wint_t>(code_point);
    return ::towlower_l(wide, locale) != wide || ::towupper_l(wide, locale) != wide;
  }
  return (code_point >= U'A' && code_point <= U'Z') || (code_point >= U'a' && code_point <= U'z');
}

}  // namespace unicode_case_detail

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The ASCII letters of eight ASCII bytes lowered at once: a byte's high bit
// after adding (0x80 - 'A') says it is at least 'A', after adding
// (0x7f - 'Z') that it is past 'Z'; no sum carries out of a byte below 0x80.
std::uint64_t lower_ascii_word(std::uint64_t word) {
  const std::uint64_t from_a = word + kEveryByte * (0x80 - 'A');
  const std::uint64_t past_z = word + kEveryByte * (0x7f - 'Z');
  return word | ((from_a & ~past_z & kHighBits) >> 2);
}

// `text` with each well-formed code point replaced by `map` of it; ill-formed
// bytes are kept as they are.
std::string map_code_points(std::string_view text, char32_t (*map)(char32_t)) {
  std::string mapped;
  mapped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      mapped += text[i++];
      continue;
    }
    append_utf8(mapped, map(utf8_code_point(text, i, length)));
    i += length;
  }
  return mapped;
}

}  // namespace

std::string to_unicode_lower(std::string_view text) {
  using namespace unicode_case_detail;
  // ASCII lowers the same in every locale: an all-ASCII text needs no
  // table look-up. It is lowered eight bytes at a time (document bodies of
  // whole trees pass through here on every search); any byte with its high
  // bit set sends the text to the code-point loop below instead.
  {
    std::string lowered(text.size(), '\0');
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      seen |= word;
      word = lower_ascii_word(word);
      std::memcpy(lowered.data() + i, &word, 8);
    }
    for (; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      seen |= c;
      lowered[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26U ? 32 : 0));
    }
    if ((seen & kHighBits) == 0) return lowered;
  }
  return map_code_points(text, lower_code_point);
}

std::string to_unicode_upper(std::string_view text) {
  return map_code_points(text, unicode_case_detail::upper_code_point);
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_unicode_letter_or_number(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const locale_t utf8 = unicode_case_detail::utf8_ctype();
  return utf8 != static_cast<locale_t>(nullptr) && ::iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

std::string to_full_unicode_lower(std::string_view text) {
  using namespace unicode_case_detail;
  // Only U+0130 and U+03A3 lower otherwise than one to one. Their encodings
  // start with a lead byte, which no other sequence holds inside it, so a
  // text without those bytes takes the one-to-one path without decoding
  // (whole document bodies pass through here on every documentation search).
  if (text.find("\xC4\xB0") == std::string_view::npos && text.find("\xCE\xA3") == std::string_view::npos) {
    return to_unicode_lower(text);
  }
  const std::u32string code_points = decode_utf8(text);
  std::string lowered;
  lowered.reserve(text.size() + 2);
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    if (c == U'\u0130') {
      lowered += "i\u0307";
      continue;
    }
    if (c == U'\u03a3') {
      const bool cased_before = i > 0 && is_cased(code_points[i - 1]);
      const bool cased_after = i + 1 < code_points.size() && is_cased(code_points[i + 1]);
      append_utf8(lowered, cased_before && !cased_after ? U'\u03c2' : U'\u03c3');
      continue;
    }
    append_utf8(lowered, lower_code_point(c));
  }
  return lowered;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace qz
