#include "practice/name_keys.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <memory>

#include "core/panic/panic.hpp"
#include "core/utf8.hpp"
#include "utils/libpcre2.hpp"

namespace qz::practice {

namespace {

using utils::libpcre2;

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

// Upper-case mappings of more than one character that the C library's
// one-to-one table cannot give.
std::u32string_view special_upper(char32_t c) {
  switch (c) {
    case U'ß':
      return U"SS";
    case U'ŉ':
      return U"\u02BCN";
    case U'ǰ':
      return U"J\u030C";
    case U'ﬀ':
      return U"FF";
    case U'ﬁ':
      return U"FI";
    case U'ﬂ':
      return U"FL";
    case U'ﬃ':
      return U"FFI";
    case U'ﬄ':
      return U"FFL";
    case U'ﬅ':
    case U'ﬆ':
      return U"ST";
    default:
      return {};
  }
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
    if (const auto special = special_upper(c); !special.empty()) {
      for (char32_t mapped : special) {
        if (!is_combining_mark(mapped)) append_utf8(out, mapped);
      }
      continue;
    }
    append_utf8(out, static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), name_key_ctype())));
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

bool is_token_character(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return ::iswalnum_l(static_cast<wint_t>(c), name_key_ctype()) != 0;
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
