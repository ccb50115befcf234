/*
 * Finds, strips and replaces placeholders by scanning raw bytes, without parsing the markup.
 * Replacement takes two passes: replace_whole handles unbroken placeholders with a plain search,
 * then replace_split walks that output and asks match_split at each candidate brace whether the
 * placeholder continues across tags. Both match_split and strip_markup_tags rely on tag_end for
 * what counts as a tag.
 */
#include "practice/placeholders.hpp"

#include <optional>
#include <vector>

namespace qz::practice {
namespace {

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Where the markup tag starting at `at` ends (one past its ">"), if one starts there.
std::optional<std::size_t> tag_end(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '<') return std::nullopt;
  const std::size_t close = text.find('>', at + 1);
  // An opening bracket that is never closed, or is closed at once with nothing inside, counts as
  // ordinary text.
  if (close == std::string_view::npos || close == at + 1) return std::nullopt;
  return close + 1;
}

// Where a match of `pattern[index..]` starting at `at` ends, markup tags
// allowed between consecutive characters. Runs of tags are tried longest
// first, as a greedy repetition would.
std::optional<std::size_t> match_split(std::string_view text, std::size_t at, std::string_view pattern,
                                       std::size_t index) {
  if (index == pattern.size()) return at;
  std::vector<std::size_t> starts{at};
  // No tags are skipped before the first character, so a match starts on its own brace and the
  // tags in front of it stay in place.
  if (index > 0) {
    while (auto next = tag_end(text, starts.back())) starts.push_back(*next);
  }
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    if (*it < text.size() && text[*it] == pattern[index]) {
      if (auto end = match_split(text, *it + 1, pattern, index + 1)) return end;
    }
  }
  return std::nullopt;
}

std::string replace_whole(std::string_view text, std::string_view placeholder, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from)).append(replacement);
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string replace_split(std::string_view text, std::string_view placeholder, std::string_view replacement) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text[at] == placeholder.front() ? match_split(text, at, placeholder, 0) : std::nullopt;
    if (!end) {
      // A failed position moves on by one byte only: with key a and a tag just before the a, three
      // opening braces fail at 0 and match at 1, leaving one brace before the replacement.
      ++at;
      continue;
    }
    out.append(text.substr(copied, at - copied)).append(replacement);
    copied = at = *end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

void collect_placeholder_keys(std::string_view text, std::set<std::string>& keys) {
  for (std::size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at + 1)) {
    std::size_t end = at + 2;
    while (end < text.size() && is_key_char(text[end])) ++end;
    if (end > at + 2 && text.substr(end, 2) == "}}") {
      keys.emplace(text.substr(at + 2, end - at - 2));
      // Stops on the second closing brace, which the loop's at + 1 then passes. After a failure
      // the search moves one byte, so "{{{a}}" fails at 0 and yields a at 1.
      at = end + 1;
    }
  }
}

std::string strip_markup_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (auto end = tag_end(text, at)) {
      at = *end;
      continue;
    }
    out.push_back(text[at++]);
  }
  return out;
}

std::string replace_placeholder(std::string_view text, std::string_view key, std::string_view replacement) {
  const std::string placeholder = "{{" + std::string(key) + "}}";
  const std::string whole = replace_whole(text, placeholder, replacement);
  return replace_split(whole, placeholder, replacement);
}

}  // namespace qz::practice
