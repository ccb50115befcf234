/*
 * Covers both ends of the exchange with the model: it writes the prompts for a commit and turns
 * the answer back into a note. The reply goes through parse_note_reply, which checks its JSON
 * shape, and then build_harvested_note, which checks that title and id are usable. The model
 * supplies just the title, id, body and tags; source paths, commit hash and dates come from the
 * commit and the clock. The functions share no mutable state.
 */
#include "recall/harvester/harvest_note.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "recall/index/note_slug.hpp"
#include "recall/model_answer_fence.hpp"
#include "recall/recall_time.hpp"

// These names are the JSON keys that harvester_system_prompt asks for, so the two must change
// together. Only tags has a default.
template <>
struct qz::json::RecordTraits<qz::recall::LlmNoteOutput> {
  using R = qz::recall::LlmNoteOutput;
  static constexpr std::string_view name = "LlmNoteOutput";
  static constexpr auto fields = std::make_tuple(field("title", &R::title), field("id_slug", &R::id_slug),
                                                 field("body", &R::body), field("tags", &R::tags).with_default());
};

namespace qz::recall {
namespace {

// Appended after the cut and not counted against the budget, so a truncated prompt runs slightly
// over it.
constexpr std::string_view kTruncationMarker = "\n…[diff truncated to fit context budget]\n";

}  // namespace

std::string_view harvester_system_prompt() {
  static constexpr std::string_view kPrompt =
      R"prompt(You are the Dozuvi Harvester for a coding assistant. Given a git commit's diff and message, you produce ONE structured memory note that captures the durable lesson.

NON-NEGOTIABLE RULES:
1. EVERY factual claim in the body must be verifiable in the diff (look at the +/- lines and file paths). If you cannot trace a claim to a specific +/- line, DO NOT include it.
2. The commit message tells you the WHY. Quote relevant phrases in a "## Why (from commit message)" section. Never blend message-sourced claims with diff-sourced claims.
3. If the message claims something the diff doesn't support, record this under a "## Discrepancies" section. Never silently swallow the contradiction.
4. Be specific. Reference real file paths and real symbol names from the diff. Avoid generic platitudes ("improves maintainability", "follows best practices").
5. The note must teach a future reader something they couldn't get from the diff alone. If the diff is purely mechanical (rename, formatting) and you have nothing to add, return an empty body and let the orchestrator skip.

OUTPUT — strict JSON, no markdown, no commentary:
{
  "title": "<short, factual; 80 chars max>",
  "id_slug": "<kebab-case, immutable; derived from title>",
  "body": "<markdown with ## sections>",
  "tags": ["lowercase", "kebab-case"]
}

Body structure (omit sections that don't apply, in this order):
## What changed
<one paragraph summarizing the diff>

## Why (from commit message)
<quoted phrases or paraphrase explicitly labelled as message-sourced>

## Future trigger
<when this note should bite a future change>

## Discrepancies
<only if message and diff disagree>)prompt";
  return kPrompt;
}

std::string build_harvest_user_prompt(const GitCommitInfo& commit) {
  std::string prompt = "COMMIT: " + commit.hash + "\n";
  prompt += "AUTHOR: " + commit.author_name + " <" + commit.author_email + ">\n";
  prompt += "DATE: " + utc_display_time(commit.timestamp) + "\n\n";
  prompt += "COMMIT MESSAGE:\n" + commit.message + "\n\n";
  prompt += "DIFF:\n";
  // One budget is shared by the patches in commit order. With patches of 30000 and 15000 bytes,
  // the first goes in whole and leaves 10000, the second is cut to at most 10000, the marker
  // follows, and later files are left out.
  std::size_t budget = kDiffContextBudget;
  for (const CommitFileDiff& file : commit.files) {
    prompt.append(utf8_prefix(file.patch, std::min(budget, file.patch.size())));
    prompt.push_back('\n');
    if (file.patch.size() >= budget) {
      prompt.append(kTruncationMarker);
      break;
    }
    // The patch is smaller than the budget here, so the unsigned subtraction cannot wrap and at
    // least one byte remains for the next file.
    budget -= file.patch.size();
  }
  return prompt;
}

Result<LlmNoteOutput, RecallVaultError> parse_note_reply(std::string_view answer) {
  const std::string_view cleaned = without_code_fence(answer);
  auto output = json::decode_text<LlmNoteOutput>(cleaned);
  if (output) return std::move(*output);
  // The error quotes at most 200 bytes of the answer, with an ellipsis only when something was cut
  // off, so a long reply does not flood the message.
  std::string shown(utf8_prefix(cleaned, 200));
  if (shown.size() < cleaned.size()) shown += "…";
  return fail(recall_config_error("harvester LLM returned malformed JSON: " + output.error().display() + " (got: " + shown +
                           ")"));
}

Result<ParsedNote, RecallVaultError> build_harvested_note(const GitCommitInfo& commit, NoteType type,
                                                        LlmNoteOutput output, const time::Clock& clock) {
  const std::string title(trim_white_space(output.title));
  if (title.empty()) return fail(recall_config_error("LLM returned empty title"));
  // A blank id_slug falls back to the title. One that has text but yields an empty slug does not
  // fall back: it fails on the next line.
  std::string id = slugify_note_id(is_blank(output.id_slug) ? output.title : output.id_slug);
  if (id.empty()) return fail(recall_config_error("LLM returned an unusable id_slug"));

  ParsedNote note;
  note.id = std::move(id);
  note.type = type;
  note.title = title;
  // An empty body is no error here. The prompt tells the model to answer that way when it has
  // nothing to add, so the caller has to look for it.
  note.body = std::string(trim_white_space(output.body));
  // The model is asked for lower-case tags; what it capitalises anyway is
  // folded, so one tag is always stored the same way.
  for (const std::string& tag : output.tags) note.tags.push_back(to_full_unicode_lower(tag));
  for (const CommitFileDiff& file : commit.files) note.source_paths.push_back(file.path);
  note.source_commits = {commit.hash};
  note.discovered = utc_date(clock);
  // Copied rather than read from the clock again, so both dates agree even when midnight passes in
  // between.
  note.last_verified = note.discovered;
  note.status = NoteStatus::kActive;
  note.trust = TrustLevel::kHigh;
  return note;
}

}  // namespace qz::recall
