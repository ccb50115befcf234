/*
 * Splits text into lower-case words and judges tokens by their shape alone, without any shared
 * state. text_words works on decoded code points, so letters beyond ASCII stay inside words.
 * identifier_like_token works on bytes and accepts ASCII only, while path_like_token accepts any
 * Unicode letter or number before the dot but only ASCII after it.
 */
#include "changelog/headline_tokens.hpp"

#include <algorithm>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"

namespace qz::changelog {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point that ends just before byte `end`.
char32_t code_point_before(std::string_view text, std::size_t end) {
  // Needs end > 0. Steps back over continuation bytes to the lead byte of the character.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode_utf8_at(text.substr(0, end), start).code_point;
}

}  // namespace

std::vector<std::string> text_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  const auto close_word = [&] {
    if (!current.empty()) words.push_back(to_unicode_lower(current));
    current.clear();
  };
  for (const char32_t code_point : decode_utf8(text)) {
    if (is_unicode_letter_or_number(code_point)) {
      append_utf8(current, code_point);
    } else {
      close_word();
    }
  }
  // The last word has no separator after it; without this call it would be lost.
  close_word();
  return words;
}

bool path_like_token(std::string_view token) {
  if (token.find('/') != std::string_view::npos) return true;
  const std::size_t dot = token.rfind('.');
  // Refusing a leading dot also guarantees code_point_before a byte to step back to.
  if (dot == std::string_view::npos || dot == 0) return false;
  if (!is_unicode_letter_or_number(code_point_before(token, dot))) return false;
  const std::string_view extension = token.substr(dot + 1);
  if (extension.empty() || extension.size() > 5) return false;
  // The required letter keeps decimals out: "3.14" has the extension "14" and fails, "main.rs"
  // passes.
  return std::all_of(extension.begin(), extension.end(), [](char c) { return ascii_letter(c) || ascii_digit(c); }) &&
         std::any_of(extension.begin(), extension.end(), ascii_letter);
}

bool identifier_like_token(std::string_view token) {
  if (token.size() < 4) return false;
  if (!std::all_of(token.begin(), token.end(), [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; })) {
    return false;
  }
  if (!std::any_of(token.begin(), token.end(), ascii_letter)) return false;
  if (token.find('_') != std::string_view::npos) return true;
  for (std::size_t i = 1; i < token.size(); ++i) {
    if (token[i - 1] >= 'a' && token[i - 1] <= 'z' && token[i] >= 'A' && token[i] <= 'Z') return true;
  }
  return false;
}

}  // namespace qz::changelog
