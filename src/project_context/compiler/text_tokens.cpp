/*
 * Cuts text into lower-case word tokens and measures how far two token lists overlap. One scanner
 * walks the code points, closes a piece at a non-word character or at the end of the text, and
 * passes what survives to a callback; the two list builders differ in what that callback does and
 * whether they sort afterwards. The overlap measure depends on the sorted, distinct form, because
 * it merges both lists in a single pass.
 */
#include "project_context/compiler/text_tokens.hpp"

#include <algorithm>
#include <array>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"

namespace qz::project_context {
namespace {

constexpr std::array<std::string_view, 22> kStopWords = {"a",   "an",  "is",  "to",  "of",   "in",   "on",   "or",
                                                         "it",  "be",  "by",  "at",  "as",   "the",  "are",  "was",
                                                         "for", "and", "were", "this", "that", "with"};

bool is_word_code_point(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z') ||
           (code_point >= '0' && code_point <= '9') || code_point == '_';
  }
  return is_unicode_letter_or_number(code_point);
}

template <class Sink>
void for_each_token(std::string_view text, Sink sink) {
  std::size_t start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (start == std::string_view::npos) return;
    const std::string_view piece = text.substr(start, end - start);
    // Cleared before the early returns below, so a dropped piece cannot run on into the next one.
    start = std::string_view::npos;
    // Counts bytes before lower-casing: a lone "x" is dropped, while a lone "é", two bytes in
    // UTF-8, stays.
    if (piece.size() < 2) return;
    std::string lowered = to_full_unicode_lower(piece);
    if (is_stop_word(lowered)) return;
    sink(std::move(lowered));
  };
  for (auto at = Utf8CodePoints(text).begin(); at != std::default_sentinel; ++at) {
    if (is_word_code_point(*at)) {
      if (start == std::string_view::npos) start = at.offset();
    } else {
      flush(at.offset());
    }
  }
  flush(text.size());
}

}  // namespace

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

std::vector<std::string> text_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  for_each_token(text, [&](std::string token) { tokens.push_back(std::move(token)); });
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

std::vector<std::string> text_tokens_in_order(std::string_view text) {
  std::vector<std::string> tokens;
  for_each_token(text, [&](std::string token) {
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(std::move(token));
  });
  return tokens;
}

float token_jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 0.0F;
  std::size_t shared = 0;
  auto left = a.begin();
  auto right = b.begin();
  while (left != a.end() && right != b.end()) {
    if (*left < *right) {
      ++left;
    } else if (*right < *left) {
      ++right;
    } else {
      ++shared;
      ++left;
      ++right;
    }
  }
  // Shared tokens are in both sizes, so they are taken off once: {aa, bb, cc} and {bb, cc, dd}
  // share 2 and give 2 / (3 + 3 - 2) = 0.5. Two empty lists would divide by zero, hence the early
  // return.
  const std::size_t joined = a.size() + b.size() - shared;
  return static_cast<float>(shared) / static_cast<float>(joined);
}

}  // namespace qz::project_context
