/*
 * Builds a changelog entry's texts from a turn's facts alone, so equal facts give equal texts. The
 * headline falls back from commit subject to prompt to a fixed phrase, and the changed-file count
 * picks category and description.
 */
#include "git/changelog/changelog_entry_builder.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::git {
namespace changelog_entry_builder_detail {

// Counts bytes, not characters; the three-byte ellipsis comes on top, so a cut headline can reach
// 83.
constexpr std::size_t kHeadlineBytes = 80;

// The first line of the prompt, cut at a character boundary.
std::string prompt_headline(std::string_view prompt) {
  auto line = trim_white_space(prompt.substr(0, prompt.find('\n')));
  if (line.size() <= kHeadlineBytes) return std::string(line);
  std::size_t cut = 0;
  while (cut < line.size()) {
    // At least one byte per step, so the loop advances even if a length of 0 comes back.
    const auto length = std::max<std::size_t>(1, utf8_sequence_length(line, cut));
    // With 79 ASCII bytes and then a two-byte character, 79 + 2 exceeds 80, so the cut stays at
    // 79.
    if (cut + length > kHeadlineBytes) break;
    cut += length;
  }
  return std::string(line.substr(0, cut)) + "\u2026";
}

}  // namespace changelog_entry_builder_detail

ChangelogEntryTexts build_changelog_entry(const ChangelogEntryFacts& facts) {
  ChangelogEntryTexts texts;
  texts.technical_details = facts.evidence;
  texts.tools_summary = fmt::format("{}", fmt::join(facts.tools_used, ", "));
  if (facts.commit_subject && !facts.commit_subject->empty()) {
    texts.headline = *facts.commit_subject;
  } else {
    texts.headline = changelog_entry_builder_detail::prompt_headline(facts.user_prompt);
  }
  // Reached when the prompt's first line is blank, even if later lines hold text.
  if (texts.headline.empty()) texts.headline = "Agent turn";

  const auto count = facts.changed_files.size();
  // Tested before the commit, so a commit without changed files still counts as research.
  if (count == 0) {
    texts.category = "research";
    texts.description = "Investigated or planned in response to the request; no files were changed this turn.";
  } else if (facts.commit_hash) {
    texts.category = "feature";
    texts.description = fmt::format("Recorded from commit {}: {} file{} changed (+{} -{} lines).", *facts.commit_hash,
                                    count, count == 1 ? "" : "s", facts.lines_added, facts.lines_removed);
  } else {
    texts.category = "feature";
    texts.description = fmt::format("{} file{} changed (+{} -{} lines).", count, count == 1 ? "" : "s",
                                    facts.lines_added, facts.lines_removed);
  }
  return texts;
}

}  // namespace qz::git
