/*
 * Pulls the code-like tokens out of a note body and reports those that the commit's changed paths
 * and lines do not contain. Fenced blocks are blanked, the rest is cut at separators, and each
 * token is trimmed, judged by its shape, lowered and kept once. The commit text gets the same
 * ASCII lowering before each reference is looked up in it as a plain substring; without that on
 * both sides, a difference in case alone would flag a reference.
 */
#include "recall/harvester/note_fidelity.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text_lines.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::recall {
namespace {

void lower_ascii_in_place(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Fenced blocks become empty lines; every line ends in a line feed.
std::string without_fenced_blocks(std::string_view body) {
  // A fence still open at the end blanks everything after it. Emptied lines keep their line feed,
  // so the words before and after a block do not join into one token.
  std::string kept;
  bool inside = false;
  for (const std::string_view line : text_lines(body)) {
    std::string_view start = line;
    while (!start.empty() && (start.front() == ' ' || start.front() == '\t')) start.remove_prefix(1);
    if (start.starts_with("```") || start.starts_with("~~~")) {
      inside = !inside;
    } else if (!inside) {
      kept.append(line);
    }
    kept.push_back('\n');
  }
  return kept;
}

// Dot, colon, slash and underscore are left out on purpose of the shape tests, which need paths,
// qualified names and snake_case names whole. The apostrophes cut "CommitWatcher's" into
// "CommitWatcher" and an "s" too short to count.
bool is_separator(char32_t c) {
  switch (c) {
    case '!': case '"': case '\'': case '(': case ')': case ',': case ';': case '<': case '>': case '?':
    case U'\u2019':
      return true;
    default:
      return is_white_space(c);
  }
}

// Empty text passes too, so is_dotted_name has to test for an empty piece itself.
bool is_word_text(std::string_view text) {
  for (const char32_t c : Utf8CodePoints(text)) {
    if (c != '_' && !is_unicode_letter_or_number(c)) return false;
  }
  return true;
}

bool is_mixed_case_name(std::string_view token) {
  if (token.empty() || token.front() < 'A' || token.front() > 'Z') return false;
  // The leading capital does not count as the inner one: "CommitWatcher" passes, "Commit" and
  // "HTTP" do not.
  const std::string_view rest = token.substr(1);
  return std::ranges::any_of(rest, [](char c) { return c >= 'a' && c <= 'z'; }) &&
         std::ranges::any_of(rest, [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_dotted_name(std::string_view token) {
  if (token.find('.') == std::string_view::npos) return false;
  while (true) {
    const auto dot = token.find('.');
    const std::string_view piece = token.substr(0, dot);
    if (piece.empty() || !is_word_text(piece)) return false;
    if (dot == std::string_view::npos) return true;
    token.remove_prefix(dot + 1);
  }
}

bool is_code_reference(std::string_view token) {
  if (token.size() < 3) return false;
  const bool has_slash = token.find('/') != std::string_view::npos;
  // A slash alone is not enough: "and/or" is turned down, while "core/utf8.hpp" and "src/recall"
  // are taken.
  if (has_slash && (token.find('.') != std::string_view::npos || token.find("src/") != std::string_view::npos ||
                    token.find("tests/") != std::string_view::npos)) {
    return true;
  }
  if (token.find('_') != std::string_view::npos && is_word_text(token)) return true;
  return is_mixed_case_name(token) || is_dotted_name(token);
}

std::string_view trim_punctuation(std::string_view token) {
  const auto trimmed = [](char c) { return c == '.' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}'; };
  while (!token.empty() && trimmed(token.front())) token.remove_prefix(1);
  while (!token.empty() && trimmed(token.back())) token.remove_suffix(1);
  return token;
}

}  // namespace

std::vector<std::string> note_code_references(std::string_view body) {
  std::string text = without_fenced_blocks(body);
  // This has to follow the fence removal: with the backticks replaced first, a ``` line would no
  // longer be seen as a fence.
  std::ranges::replace(text, '`', ' ');
  std::vector<std::string> references;
  std::unordered_set<std::string> seen;
  const auto take = [&](std::string_view token) {
    token = trim_punctuation(token);
    if (!is_code_reference(token)) return;
    std::string lowered(token);
    lower_ascii_in_place(lowered);
    if (seen.insert(lowered).second) references.push_back(std::move(lowered));
  };
  std::size_t start = 0;
  const Utf8CodePoints points(text);
  for (auto it = points.begin(); it != points.end(); ++it) {
    if (!is_separator(*it)) continue;
    take(std::string_view(text).substr(start, it.offset() - start));
    start = it.offset() + it.length();
  }
  take(std::string_view(text).substr(start));
  return references;
}

FidelityReport check_note_fidelity(std::string_view body, const GitCommitInfo& commit) {
  FidelityReport report;
  const std::vector<std::string> references = note_code_references(body);
  if (references.empty()) return report;
  // References hold no white space, so the line feed after each entry rules out a match made from
  // the end of one line and the start of the next.
  std::string haystack;
  for (const CommitFileDiff& file : commit.files) {
    haystack.append(file.path).push_back('\n');
    for (const std::string& line : file.added) haystack.append(line).push_back('\n');
    for (const std::string& line : file.removed) haystack.append(line).push_back('\n');
  }
  lower_ascii_in_place(haystack);
  for (const std::string& reference : references) {
    if (haystack.find(reference) == std::string::npos) report.flagged.push_back(reference);
  }
  return report;
}

}  // namespace qz::recall
