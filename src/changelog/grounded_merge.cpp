/*
 * Checks a model's text word by word against one lower-cased copy of the turn's record.
 * merge_grounded_summary builds that copy with grounding_text and hands it to text_is_grounded for
 * the headline, the description and each detail item. A word loses its surrounding punctuation, is
 * then classed as file, number or compound identifier and looked up; a word of no such class
 * passes. Headline and description stand or fall whole, while details are filtered item by item.
 */
#include "changelog/grounded_merge.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "changelog/changelog_entry.hpp"
#include "changelog/headline_tokens.hpp"
#include "changelog/limits.hpp"
#include "core/log/log.hpp"
#include "core/text_debug.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

namespace qz::changelog {
namespace grounded_merge_detail {

constexpr std::string_view kTrimmedPunctuation = "!\"#'()*+,-.:;<>?[]`{}";
// U+2212 takes three bytes in UTF-8, so it cannot join the single-byte set above and is matched as
// a string.
constexpr std::string_view kMinusSign = "\u2212";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

std::string_view trim_punctuation(std::string_view word) {
  // Repeats until a pass removes nothing, because minus signs and ASCII punctuation can be nested
  // in either order. The inner empty() test guards back() when the front step took the last
  // character. "(main.rs)." becomes "main.rs).", then "main.rs)", then "main.rs".
  for (bool changed = true; changed && !word.empty();) {
    changed = false;
    if (word.starts_with(kMinusSign)) {
      word.remove_prefix(kMinusSign.size());
      changed = true;
    } else if (kTrimmedPunctuation.find(word.front()) != std::string_view::npos) {
      word.remove_prefix(1);
      changed = true;
    }
    if (word.ends_with(kMinusSign)) {
      word.remove_suffix(kMinusSign.size());
      changed = true;
    } else if (!word.empty() && kTrimmedPunctuation.find(word.back()) != std::string_view::npos) {
      word.remove_suffix(1);
      changed = true;
    }
  }
  return word;
}

std::size_t character_count(std::string_view word) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per code
  // point in valid text.
  return static_cast<std::size_t>(std::ranges::count_if(word, [](char c) { return (c & 0xC0) != 0x80; }));
}

// Ends in ".ext" (1 to 5 ASCII letters or digits, one a letter) after a
// letter or digit, or names a folder.
bool is_file_like(std::string_view word) { return character_count(word) >= 2 && path_like_token(word); }

// A single digit is not checked, so "3 files" passes whatever the record says.
bool is_number(std::string_view word) { return word.size() >= 2 && std::ranges::all_of(word, is_ascii_digit); }

bool is_compound_identifier(std::string_view word) {
  if (word.size() < 4) return false;
  if (!std::ranges::all_of(word, [](char c) { return is_ascii_alnum(c) || c == '_'; })) return false;
  if (!std::ranges::any_of(word, is_ascii_letter)) return false;
  if (word.find('_') != std::string_view::npos) return true;
  for (std::size_t i = 0; i + 1 < word.size(); ++i) {
    // Only a lower-case letter directly before an upper-case one counts: "getState" matches at
    // "tS", "HTTPServer" does not match.
    if (word[i] >= 'a' && word[i] <= 'z' && word[i + 1] >= 'A' && word[i + 1] <= 'Z') return true;
  }
  return false;
}

bool word_is_grounded(std::string_view word, std::string_view grounding) {
  const auto contains = [&](std::string_view part) { return grounding.find(part) != std::string_view::npos; };
  // The file test comes first because a token with a slash may otherwise look like plain prose.
  // The whole path or just its last part may occur in the record: "src/Main.rs" is grounded by
  // "main.rs". Lookups are substring searches, so the match need not be a whole word.
  if (is_file_like(word)) {
    const auto lower = to_unicode_lower(word);
    const auto slash = lower.rfind('/');
    return contains(lower) || contains(std::string_view(lower).substr(slash == std::string::npos ? 0 : slash + 1));
  }
  if (is_number(word)) return contains(word);
  if (is_compound_identifier(word)) return contains(to_unicode_lower(word));
  return true;
}

}  // namespace grounded_merge_detail

std::string grounding_text(const TurnSummaryInput& input) {
  // The line breaks keep the end of one text and the start of the next from forming a match that
  // neither contains. session_mode is left out, so it grounds nothing.
  return to_unicode_lower(fmt::format("{}\n{}\n{}\n{}", input.implementation_evidence,
                                      fmt::join(input.tools_used, "\n"), input.user_prompt, input.assistant_summary));
}

bool text_is_grounded(std::string_view text, std::string_view grounding) {
  using namespace grounded_merge_detail;
  // A text without words is grounded, as all_of holds for an empty range; callers that need
  // content must test for blanks themselves.
  return std::ranges::all_of(split_white_space(text), [&](std::string_view word) {
    const auto trimmed = trim_punctuation(word);
    return trimmed.empty() || word_is_grounded(trimmed, grounding);
  });
}

std::vector<std::string> split_detail_bullets(std::string_view text) {
  std::string lines;
  // First pass: each bullet followed by a space becomes a line break, so several items written on
  // one line are separated too. "• a • b" becomes two lines, "a " and "b", after an empty one that
  // is dropped below.
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("\u2022 ")) {
      lines.push_back('\n');
      i += std::string_view("\u2022 ").size();
    } else {
      lines.push_back(text[i++]);
    }
  }
  std::vector<std::string> items;
  std::string_view rest = lines;
  while (true) {
    const auto end = rest.find('\n');
    auto line = trim_white_space(rest.substr(0, end));
    while (line.starts_with("- ")) line.remove_prefix(2);
    while (line.starts_with("\u2022")) line.remove_prefix(std::string_view("\u2022").size());
    // Removing a marker can expose more white space: "-  a" leaves " a", which needs this second
    // trim.
    line = trim_white_space(line);
    if (!line.empty()) items.emplace_back(line);
    // Must come before remove_prefix: npos + 1 wraps to 0, so the loop would read the last line
    // forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return items;
}

ChangelogSummary merge_grounded_summary(std::string_view session_id, const ChangelogSummary& model,
                                        const ChangelogSummary& activity, const TurnSummaryInput& input,
                                        bool has_verified_changes) {
  const auto grounding = grounding_text(input);
  ChangelogSummary merged;
  const auto& category = model.category;
  // These two categories claim no file change, so they are accepted without verified changes.
  if (category == "git" || category == "plan") {
    merged.category = category;
  } else if (category == "feature" || category == "bugfix" || category == "refactor" || category == "docs" ||
             category == "test" || category == "config") {
    merged.category = has_verified_changes ? category : "plan";
  } else {
    // An empty or unknown category from the model ends up here.
    merged.category = activity.category;
  }

  // The blank test is needed because a blank text counts as grounded. Grounding is judged on the
  // full headline, before truncation, so an unsupported word past the cut still rejects it.
  if (!is_blank(model.headline) && text_is_grounded(model.headline, grounding)) {
    merged.headline = truncate_headline(model.headline);
  } else {
    if (!is_blank(model.headline)) {
      QZ_LOG_WARN(kChangelogLogTarget, "Rejected ungrounded changelog headline for session {}: {}", session_id,
                  debug_quote(model.headline));
    }
    merged.headline = activity.headline;
  }

  merged.description = !is_blank(model.description) && text_is_grounded(model.description, grounding)
                           ? truncate_at_word_boundary(model.description, kDescriptionCharacters)
                           : activity.description;

  std::vector<std::string> kept;
  // One unsupported item costs only itself. The split removed the markers, so kept items get a
  // uniform bullet again; the activity details step in only when no item survives.
  for (auto& item : split_detail_bullets(model.technical_details)) {
    if (text_is_grounded(item, grounding)) kept.push_back("\u2022 " + item);
  }
  merged.technical_details = kept.empty() ? activity.technical_details : fmt::format("{}", fmt::join(kept, "\n"));
  merged.tools_summary = activity.tools_summary;
  return merged;
}

}  // namespace qz::changelog
