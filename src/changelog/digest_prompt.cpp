/*
 * Writes the text of one digest request. The system prompt is fixed; the user text is put together
 * in order from the goal, the previous digest, the steps, and a note on steps still to come. The
 * number of steps in the round sets how long each description may be, so that figure is worked out
 * once before the steps are appended. Bullets and files are cut by count, and what is left out is
 * stated as a number.
 */
#include "changelog/digest_prompt.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "changelog/grounded_merge.hpp"
#include "changelog/limits.hpp"
#include "core/white_space.hpp"

namespace qz::changelog {
namespace digest_prompt_detail {

// The four section headings also stand in digest_render.cpp, which writes them for an answer given
// as JSON; change both together, or the two kinds of answer will be headed differently.
constexpr std::string_view kSystemPrompt =
    R"PROMPT(You maintain the running summary of ONE coding session. You receive the previous summary (may be empty), the session's goal, and the steps completed since — each with verified file changes and line counts. Produce the UPDATED summary as markdown, replacing the previous one entirely.

Structure — exactly these sections, omitting any that would be empty:
## Objective
1-2 sentences: what this session is working toward.
## Accomplished
Bullets grouped by theme (not chronology). Each bullet: what was achieved and where (name real files/components), in outcome language ("Workflow definitions now support X"), not activity language ("edited file Y").
## In progress / open
What was started but not finished, requests that were redirected, and known failures (failing tests, unresolved errors).
## Current state
One compact line: totals (files touched, +/− lines, tests added), last build/test outcome if evidenced, current branch.

Rules:
- Only claim changes supported by the verified step evidence. User prompts and assistant text are intent/context, never proof.
- Merge, don't append: fold new steps into existing themes; drop superseded statements (a bug introduced then fixed later is ONE line, not two).
- Repeated or retried prompts are ONE item.
- Plain professional tone. No filler, no praise, no speculation. At most 250 words. Return ONLY the markdown summary — no preamble, no code fences.)PROMPT";

constexpr std::size_t kShownBullets = 6;
constexpr std::size_t kShownFiles = 8;

void append_step(std::string& text, const ChangelogEntry& step, std::size_t budget) {
  // Turn indexes are shown from one, so index 0 reads "Step 1"; widening to 64 bits first keeps
  // the largest 32-bit index from overflowing.
  text += fmt::format("Step {} [{}] {}\n  {}\n", static_cast<std::int64_t>(step.turn_index) + 1, step.category,
                      step.headline, truncate_at_word_boundary(step.description, budget));
  // Nine bullets give six lines and "(+3 more bullets)".
  const auto bullets = split_detail_bullets(step.technical_details);
  for (std::size_t i = 0; i < std::min(kShownBullets, bullets.size()); ++i) text += "    \u2022 " + bullets[i] + "\n";
  if (bullets.size() > kShownBullets) text += fmt::format("    (+{} more bullets)\n", bullets.size() - kShownBullets);
  if (const auto tools = trim_white_space(step.tools_summary); !tools.empty())
    text += fmt::format("  tools: {}\n", tools);

  std::vector<std::string> lines;
  std::size_t total = 0;
  // File statistics are preferred because they carry a status and line counts; the plain path list
  // stands in when there are none. total keeps the full number, so 12 files give eight lines and
  // "4 more files (12 total)".
  if (!step.file_stats.empty()) {
    total = step.file_stats.size();
    for (std::size_t i = 0; i < std::min(kShownFiles, total); ++i) {
      const auto& stat = step.file_stats[i];
      lines.push_back(fmt::format("    {} {} (+{} \u2212{})", stat.status, stat.path, stat.added, stat.removed));
    }
  } else {
    total = step.files_changed.size();
    for (std::size_t i = 0; i < std::min(kShownFiles, total); ++i) lines.push_back("    " + step.files_changed[i]);
  }
  if (lines.empty()) {
    text += "  files: none\n";
  } else {
    text += fmt::format("  files:\n{}\n", fmt::join(lines, "\n"));
    if (total > lines.size()) {
      text += fmt::format("    \u2026 and {} more files ({} total)\n", total - lines.size(), total);
    }
  }
  text += fmt::format("  +{} \u2212{}", step.lines_added, step.lines_removed);
  if (step.tests_added >= 1) text += fmt::format(", tests added: {}", step.tests_added);
  if (!step.branch.empty()) text += fmt::format(", branch: {}", step.branch);
  text += "\n";
}

}  // namespace digest_prompt_detail

std::string_view digest_system_prompt() { return digest_prompt_detail::kSystemPrompt; }

// A round of 60 gives 1000 for each step. Above 100 steps the floor of 600 takes over, so the
// descriptions together may pass 60000. Zero is caught first to avoid dividing by it.
std::size_t digest_step_budget(std::size_t steps) {
  return std::max<std::size_t>(steps == 0 ? 60'000 : 60'000 / steps, 600);
}

std::string build_digest_update_prompt(const std::optional<std::string>& goal,
                                       const std::optional<std::string>& previous_summary,
                                       const std::vector<ChangelogEntry>& round, std::size_t further) {
  std::string text;
  if (goal && !is_blank(*goal)) text += fmt::format("Session goal: {}\n", trim_white_space(*goal));
  // A missing digest is stated in words, whereas a missing goal is simply left out, so the model
  // is told that this is a first update.
  if (previous_summary && !is_blank(*previous_summary)) {
    text += fmt::format("\nPrevious summary:\n{}\n", trim_white_space(*previous_summary));
  } else {
    text += "\nPrevious summary: (none \u2014 this is the first update)\n";
  }
  text += "\nNew steps since the previous summary (oldest first):\n";
  const auto budget = digest_step_budget(round.size());
  for (const auto& step : round) digest_prompt_detail::append_step(text, step, budget);
  if (further != 0) {
    text +=
        fmt::format("\n({} further steps have not been folded in yet and will follow in the next update.)\n", further);
  }
  return text;
}

}  // namespace qz::changelog
