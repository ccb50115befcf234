/*
 * Builds the two texts sent to the model for a turn summary: the system prompt, either the user's
 * own or the built-in one, and the input that lays out the turn's record. Each part of the record
 * is cut to its own byte limit, so a long one cannot crowd out the others.
 */
#include "changelog/turn_summary_request.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "utils/redaction.hpp"

namespace qz::changelog {
namespace turn_summary_request_detail {

// Tied to code elsewhere: the five JSON keys are the texts that summarize_captured_turn writes to
// the entry, and the quoted "Authoritative implementation evidence" is the label
// build_turn_summary_input puts before the evidence. Change each pair together.
constexpr std::string_view kBuiltinPrompt =
    R"PROMPT(Summarize this coding session turn as a detailed changelog entry. Return JSON only, no markdown.

JSON format:
{
  "headline": "max 120 chars — concise summary of what was accomplished",
  "description": "2-4 sentences explaining what was done and why, with enough context that someone reading the changelog later can understand the change without looking at the code",
  "category": "feature|bugfix|refactor|docs|config|test|plan|git",
  "technical_details": "Bullet-point list (each starting with '• ') of specific technical changes made: files created/modified, functions added/changed, key implementation decisions. 3-8 bullets.",
  "tools_summary": "Brief count of operations, e.g. '3 files edited, 1 file created, 2 bash commands'"
}

Guidelines:
- Treat "Authoritative implementation evidence" as the ONLY proof of completed code changes. It may include a bounded diff excerpt — use it to describe WHAT actually changed. The user request describes intent and the assistant summary may be mistaken. Never claim that code, UI, configuration, tests, or behavior changed unless the evidence contains that change.
- Write the headline as the OUTCOME of the turn, naming its real subject (component, feature, file area) — e.g. "Pin Gemini Flash for extraction and expand the 300-row limit", never "Update 4 files".
- If the authoritative evidence says no verified file changes, describe only planning, investigation, status, or conversation progress — restated in your own words, not the user's prompt echoed verbatim. Do not use feature, bugfix, refactor, docs, config, or test as the category.
- Use category "plan" when the session is in plan mode (architecture planning, implementation design, no actual code changes being committed)
- Use category "git" when the turn's dominant work is version-control operations — committing, merging, pushing, branching, rebasing, tagging — rather than writing or changing code. Start the headline with the operation name (e.g. "Merge: …", "Commit: …") so the UI can label it "GIT Merge" / "GIT Commit".
- For description: explain the WHY and WHAT, not just tool operations. What problem was solved? What capability was added?
- For technical_details: be specific about file names, function names, component names. Each bullet should convey one discrete change.
- For tools_summary: summarize the scope of work (how many files touched, how many operations))PROMPT";

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  // Besides saving work, this return keeps text[cut] below within bounds, as `limit` is then less
  // than the size.
  if (text.size() <= limit) return text;
  // Steps back while the first byte left out is a UTF-8 continuation byte. For "aé" (61 C3 A9) and
  // a limit of 2, A9 moves the cut to 1, where C3 starts a character, so "a" is returned.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace turn_summary_request_detail

std::string_view builtin_turn_summary_prompt() { return turn_summary_request_detail::kBuiltinPrompt; }

std::string turn_summary_system_prompt(std::string_view custom_prompt) {
  // Redacted first and tested for blank afterwards, so the check applies to the text that would
  // really be sent. A custom prompt replaces the built-in one entirely; nothing of it is added.
  auto redacted = utils::redact_secrets_in_text(custom_prompt);
  if (is_blank(redacted)) return std::string(builtin_turn_summary_prompt());
  return redacted;
}

std::string build_turn_summary_input(const TurnSummaryInput& input) {
  using turn_summary_request_detail::cut_at_character;
  // Joined before the cut, so the limit applies to the whole list and the last tool line kept may
  // be incomplete.
  const auto tools = fmt::format("{}", fmt::join(input.tools_used, "\n"));
  std::string text = fmt::format(
      "User request (intent, not implementation proof): {}\n\nTool operations performed:\n{}\n\nAssistant summary "
      "(context, not implementation proof): {}\n\nAuthoritative implementation evidence:\n{}",
      cut_at_character(input.user_prompt, kRequestPromptBytes), cut_at_character(tools, kRequestToolBytes),
      cut_at_character(input.assistant_summary, kRequestSummaryBytes),
      cut_at_character(input.implementation_evidence, kRequestEvidenceBytes));
  // Added after the cuts, so a long record cannot push the note out. Only the exact text "plan"
  // counts.
  if (input.session_mode == "plan") {
    text += "\nSession mode: PLAN MODE (this is a planning/architecture session, use category \"plan\")";
  }
  return text;
}

}  // namespace qz::changelog
