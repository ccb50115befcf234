#include "practice/name_keys.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/panic/panic.hpp"
#include "core/utf8.hpp"
#include "utils/libpcre2.hpp"
#include "utils/libutf8proc.hpp"

namespace qz::practice {

namespace {

using utils::libpcre2;
using utils::libutf8proc;

locale_t name_key_ctype() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool is_combining_mark(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// The ASCII capital a Latin letter with a diacritic folds to, or 0.
char folded_latin_letter(char32_t c) {
  static constexpr std::pair<std::u32string_view, char> kFolds[] = {
      {U"ÀÁÂÃÄÅàáâãäåĀāĂă", 'A'}, {U"Çç", 'C'},         {U"ÈÉÊËèéêëĒē", 'E'}, {U"ÌÍÎÏìíîïĪī", 'I'},
      {U"Ññ", 'N'},               {U"ÒÓÔÕÖòóôõöŌō", 'O'}, {U"ÙÚÛÜùúûüŪū", 'U'}, {U"ÝýÿŸ", 'Y'},
      {U"ŞşŠšȘș", 'S'},           {U"ŢţȚț", 'T'},        {U"ŹźŻżŽž", 'Z'},
  };
  for (const auto& [letters, folded] : kFolds) {
    if (letters.find(c) != std::u32string_view::npos) return folded;
  }
  return 0;
}

// The full upper-case mapping of `c`: the one-to-one capital, except for a
// character that is not itself a capital and whose full case folding has
// several characters (ß, ŉ, ǰ, ligatures such as ﬁ and և, Greek letters with
// a subscript iota or a perispomeni), which becomes the capitals of that
// folding. For every assigned code point this is the mapping that the
// Unicode special casing adds to the one-to-one table (ẞ and İ are
// capitals and keep their own form).
std::u32string full_upper(char32_t c) {
  const auto& utf8proc = libutf8proc();
  const auto code_point = static_cast<utf8proc_int32_t>(c);
  if (utf8proc.category(code_point) != UTF8PROC_CATEGORY_LU) {
    std::array<utf8proc_int32_t, 4> folded{};
    const utf8proc_ssize_t length =
        utf8proc.decompose_char(code_point, folded.data(), folded.size(), UTF8PROC_CASEFOLD, nullptr);
    if (length > 1 && length <= static_cast<utf8proc_ssize_t>(folded.size())) {
      std::u32string upper;
      for (utf8proc_ssize_t i = 0; i < length; ++i) upper.push_back(static_cast<char32_t>(utf8proc.toupper(folded[i])));
      return upper;
    }
  }
  return std::u32string(1, static_cast<char32_t>(utf8proc.toupper(code_point)));
}

std::string fold_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Decoded decoded = decode_utf8_at(name, i);
    i += decoded.length;
    const char32_t c = decoded.code_point;
    if (is_combining_mark(c)) continue;
    if (const char folded = folded_latin_letter(c); folded != 0) {
      out.push_back(folded);
      continue;
    }
    for (const char32_t mapped : full_upper(c)) {
      if (!is_combining_mark(mapped)) append_utf8(out, mapped);
    }
  }
  return out;
}

struct SuffixCodeDeleter {
  void operator()(pcre2_code* code) const { libpcre2().code_free(code); }
};

const pcre2_code* legal_suffix_regex() {
  static const std::unique_ptr<pcre2_code, SuffixCodeDeleter> kCode = [] {
    constexpr std::string_view kPattern = R"((?i)\b(?:S\.?R\.?L\.?|S\.?A\.?|PFA|SNC|S\.?C\.?)\b)";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = libpcre2().compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (code == nullptr) QZ_PANIC("legal suffix regex");
    return std::unique_ptr<pcre2_code, SuffixCodeDeleter>(code);
  }();
  return kCode.get();
}

std::string without_legal_suffixes(const std::string& text) {
  const auto& pcre2 = libpcre2();
  pcre2_match_data* match = pcre2.match_data_create_from_pattern(legal_suffix_regex(), nullptr);
  std::string out;
  PCRE2_SIZE start = 0;
  while (start <= text.size()) {
    const int found = pcre2.match(legal_suffix_regex(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                                  0, match, nullptr);
    if (found < 0) break;
    const PCRE2_SIZE* span = pcre2.get_ovector_pointer(match);
    out.append(text, start, span[0] - start);
    out.push_back(' ');
    start = span[1];  // every alternative spans two characters or more
  }
  if (start < text.size()) out.append(text, start);
  pcre2.match_data_free(match);
  return out;
}

// Letters and numbers: the C library's alphanumeric class follows the
// Alphabetic property (marks such as Devanagari vowel signs included) but
// leaves out the numbers that are neither digits nor letters (², ½, ⒈),
// which the general category adds.
bool is_token_character(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (::iswalnum_l(static_cast<wint_t>(c), name_key_ctype()) != 0) return true;
  const auto category = libutf8proc().category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO;
}

}  // namespace

std::vector<std::string> name_tokens(std::string_view name) {
  const std::string text = without_legal_suffixes(fold_name(name));
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Decoded decoded = decode_utf8_at(text, i);
    if (is_token_character(decoded.code_point)) {
      current.append(text, i, decoded.length);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
    i += decoded.length;
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  std::sort(tokens.begin(), tokens.end());
  return tokens;
}

std::string name_key(std::string_view name) {
  std::string key;
  for (const auto& token : name_tokens(name)) {
    if (!key.empty()) key.push_back(' ');
    key += token;
  }
  return key;
}

std::vector<std::string> name_keys(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  for (const auto& name : names) {
    if (auto key = name_key(name); !key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

bool any_name_matches(std::string_view name, const std::vector<std::string>& aliases,
                      const std::vector<std::string>& keys) {
  const auto matches = [&](std::string_view candidate) {
    const std::string key = name_key(candidate);
    return !key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  if (matches(name)) return true;
  return std::any_of(aliases.begin(), aliases.end(), [&](const std::string& alias) { return matches(alias); });
}

}  // namespace qz::practice
