/*
 * Turns one finished agent turn into a changelog entry and a private capture for the later
 * summary. The request's texts are redacted first, then the session's context is loaded and git is
 * asked for evidence against the last recorded tree. From that evidence follow the commit
 * attribution, the verified flag and the evidence text. A turn that shows no change may then be
 * folded into the previous entry; otherwise the summary texts are built from the evidence and one
 * insert stores everything. The result carries the token that the summary step needs to claim the
 * capture.
 */
#include "changelog/turn_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "changelog/activity_summary.hpp"
#include "changelog/redacted_file_stats.hpp"
#include "changelog/store/changelog_captures.hpp"
#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"
#include "git/evidence/turn_git_evidence.hpp"
#include "git/runner/git_wrappers.hpp"
#include "settings/settings_store.hpp"
#include "utils/redaction.hpp"

namespace qz::changelog {
namespace turn_changelog_capture_detail {

// Compared with names already put through ascii_lower, so an entry with a capital letter here
// would never match.
constexpr std::array<std::string_view, 7> kFileChangingTools = {"edit",   "move",   "write",      "create",
                                                                "delete", "rename", "apply_patch"};

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold in non-ASCII text.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Looks for "git commit" anywhere in a tool text, so "Bash: git add . && git commit -m x" counts,
// but for "commit:" only at the start. This is just a hint that a commit was made; the caller also
// asks for git's own evidence before it names one.
bool mentions_commit(const std::vector<std::string>& tools) {
  return std::ranges::any_of(tools, [](const std::string& tool) {
    const auto lower = ascii_lower(tool);
    return lower.find("git commit") != std::string::npos || lower.starts_with("commit:");
  });
}

// An edited path that the HEAD commit touched (equal, or ending in "/<file>").
bool edits_touch_commit(const std::vector<std::string>& edited, const std::vector<std::string>& committed) {
  // Copied, not referenced, because the separators are rewritten: "C:\work\src\a.rs" becomes
  // "C:/work/src/a.rs" and then ends in "/src/a.rs".
  for (auto path : edited) {
    std::ranges::replace(path, '\\', '/');
    for (const auto& file : committed) {
      // The added slash makes the match start at a directory boundary: "/work/src/a.rs" matches
      // the committed "src/a.rs", while "/work/mysrc/a.rs" does not.
      if (path == file || path.ends_with("/" + file)) return true;
    }
  }
  return false;
}

// Clamps before the cast, since the stored counts are signed: 3,000,000,000 is kept as
// 2,147,483,647 instead of turning negative.
std::int32_t stored_count(std::uint32_t count) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// Puts an empty list in place of an empty encoding, so the stored text is not blank where a JSON
// list is expected.
template <class T>
std::string json_array_or_empty(const std::vector<T>& values) {
  auto text = json::encode_text(values);
  return text.empty() ? std::string("[]") : text;
}

// A capture with nothing verified, the same redacted prompt, made at most
// five minutes back.
bool folds_into(const changelog::LatestChangelogCapture& latest, const std::string& prompt, const std::string& now) {
  return !latest.has_verified_changes && latest.user_prompt == prompt && within_repeat_window(latest.created_at, now);
}

}  // namespace turn_changelog_capture_detail

// Splits at the first ": " only, so a later one stays in the path. "Bash: ls" gives none because
// its tool is not listed, "Edit:a.rs" because the space is missing, and "Edit:  " because no path
// is left after trimming.
std::optional<std::string> changed_path_from_tool_summary(std::string_view summary) {
  const auto colon = summary.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const auto tool = turn_changelog_capture_detail::ascii_lower(trim_white_space(summary.substr(0, colon)));
  if (std::ranges::find(turn_changelog_capture_detail::kFileChangingTools, tool) ==
      turn_changelog_capture_detail::kFileChangingTools.end()) {
    return std::nullopt;
  }
  const auto path = trim_white_space(summary.substr(colon + 2));
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

Result<TurnChangelogCapture, std::string> capture_turn_changelog(storage::Database& database,
                                                                 const TurnChangelogRequest& request,
                                                                 const time::Clock& clock) {
  using namespace turn_changelog_capture_detail;
  using utils::redact_secrets_in_text;
  // Redacted before anything else reads it: the same text is compared with the previous capture's
  // prompt, used for the summary texts and stored. Comparing the raw prompt would miss a repeat
  // whenever redaction had altered the stored one.
  const auto prompt = redact_secrets_in_text(request.user_prompt);
  const auto summary = redact_secrets_in_text(request.assistant_summary);
  const auto mode = redact_secrets_in_text(request.session_mode);
  std::vector<std::string> tools;
  tools.reserve(request.tools_used.size());
  for (const auto& tool : request.tools_used) tools.push_back(redact_secrets_in_text(tool));

  // Loaded before any git command runs, so a database failure ends the capture early. It supplies
  // both the previous snapshot and the index of this turn.
  auto context = store::load_changelog_turn_context(database, request.session_id);
  if (!context) return fail(context.error().display());
  std::vector<std::string> edited;
  for (const auto& tool : tools) {
    if (auto path = changed_path_from_tool_summary(tool)) edited.push_back(std::move(*path));
  }

  // The recorded snapshot is a base only while its branch is still checked out.
  const auto branch = git::git_stdout_trimmed(request.workspace, {"rev-parse", "--abbrev-ref", "HEAD"}).value_or("");
  // Stays empty when there is no earlier snapshot, when that snapshot has no branch, when git
  // names no current branch or when the two branches differ. Diffing against a tree from another
  // branch would credit that branch's differences to this turn.
  std::optional<std::string> base;
  if (context->snapshot_base && context->snapshot_base->branch && !branch.empty() &&
      *context->snapshot_base->branch == branch) {
    base = context->snapshot_base->snapshot_tree;
  }
  const auto evidence = git::capture_turn_git_evidence(request.workspace, base);

  std::optional<std::string> commit_hash;
  std::optional<std::string> commit_subject;
  // A commit is credited to the turn only when three signs agree: a tool text speaks of
  // committing, the HEAD tree matches the snapshot, and HEAD touched a file this turn edited.
  // Without the last one, an older commit already at HEAD could be taken for this turn's work.
  if (mentions_commit(tools) && evidence.head_tree_matches_snapshot &&
      edits_touch_commit(edited, evidence.head_commit_files)) {
    commit_hash = evidence.short_head;
    // An empty subject leaves commit_subject unset while the hash is still kept, so a hash does
    // not imply a subject.
    if (auto subject = redact_secrets_in_text(evidence.last_subject); !subject.empty()) commit_subject = subject;
  }
  // Counts mean nothing unless the snapshot itself was verified. An attributable commit subject is
  // enough alone, which covers a turn with no changed files or lines to show beside its commit.
  const bool has_verified_changes =
      evidence.verified && (commit_subject.has_value() || !evidence.changed_files.empty() || evidence.lines_added > 0 ||
                            evidence.lines_removed > 0);

  // The parts are redacted already; the evidence goes through once more as
  // a whole, which leaves their markers as they are.
  std::vector<std::string> lines = {fmt::format("Immutable snapshot verified: {}", evidence.verified),
                                    fmt::format("Changed file count: {}", evidence.changed_files.size())};
  for (const auto& file : evidence.changed_files) lines.push_back("Changed file: " + file);
  lines.push_back(fmt::format("Lines added: {}", evidence.lines_added));
  lines.push_back(fmt::format("Lines removed: {}", evidence.lines_removed));
  lines.push_back(fmt::format("Tests added: {}", evidence.tests_added));
  if (commit_subject) lines.push_back("Attributable commit subject: " + *commit_subject);
  auto evidence_text = fmt::format("{}", fmt::join(lines, "\n"));
  // The diff excerpt needs both the caller's consent and a verified snapshot. It has to be
  // appended before the redaction below, which then covers it too.
  if (request.include_diff_evidence && evidence.verified && !evidence.evidence_text.empty()) {
    evidence_text += "\n\n" + evidence.evidence_text;
  }
  evidence_text = redact_secrets_in_text(evidence_text);

  // One stamp serves the repeat window, the raised entry and a new row, so all of them agree on
  // when the turn happened.
  const auto stamp = time::rfc3339(clock.now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  // The files and lines are tested apart from the verified flag because unverified evidence can
  // still list changes, and such a turn must get its own entry. The flag in turn rules out a turn
  // whose only finding is a commit subject. Blank prompts are excluded since any two empty ones
  // would count as a repeat.
  const bool repeat_candidate = evidence.changed_files.empty() && evidence.lines_added == 0 &&
                                evidence.lines_removed == 0 && !has_verified_changes && !is_blank(prompt);
  if (repeat_candidate) {
    // An unreadable latest capture only means no fold: the turn is recorded anew.
    const auto latest = changelog::load_latest_changelog_capture(database, request.session_id);
    // Two layers are checked: whether the load succeeded, then whether the session has a capture
    // at all.
    if (latest.has_value() && latest->has_value() && folds_into(**latest, prompt, stamp)) {
      // A failure here is returned and not turned into a new entry, unlike an unreadable latest
      // capture above.
      auto bumped = store::bump_changelog_repeat(database, (*latest)->entry_id, request.session_id, stamp);
      if (!bumped) return fail(bumped.error().display());
      // The empty id tells the caller that there is nothing to summarize; split_capture_token
      // turns an empty token down.
      return TurnChangelogCapture{"", changelog_entry_from_row(std::move(*bumped))};
    }
  }

  // A path can carry a secret (a token in a file name): the stored list holds redacted paths.
  const auto redacted_stats = redact_turn_file_stats(evidence.files);
  const TurnActivity activity{.commit_hash = commit_hash.value_or(""),
                              .changed_files = evidence.changed_files,
                              .name_status = evidence.name_status,
                              .file_stats = redacted_stats,
                              .lines_added = evidence.lines_added,
                              .lines_removed = evidence.lines_removed};
  const auto texts = build_activity_summary(activity, commit_subject, prompt);
  const auto entry_id = ids::new_uuid_v4();
  const auto capture_id = ids::new_uuid_v4();
  const auto nonce = ids::new_uuid_v4();
  const auto files_changed = json_array_or_empty(evidence.changed_files);
  const auto file_stats = json_array_or_empty(redacted_stats);
  const auto tools_json = json_array_or_empty(tools);
  const auto commit = commit_hash.value_or("");
  const auto stored_branch = redact_secrets_in_text(evidence.branch);
  // The capture and its entry go in together, linked by the ids made above. A missing commit hash
  // is stored as empty text, while a missing subject stays absent. The subject is passed as a view
  // into commit_subject, which must live until the insert returns.
  auto entry = changelog::insert_changelog_capture(
      database, {.capture_id = capture_id,
                 .nonce = nonce,
                 .entry_id = entry_id,
                 .session_id = request.session_id,
                 .timestamp = stamp,
                 .headline = texts.headline,
                 .description = texts.description,
                 .category = texts.category,
                 .files_changed = files_changed,
                 .turn_index = context->next_turn_index,
                 .technical_details = texts.technical_details,
                 .tools_summary = texts.tools_summary,
                 .lines_added = stored_count(evidence.lines_added),
                 .lines_removed = stored_count(evidence.lines_removed),
                 .tests_added = stored_count(evidence.tests_added),
                 .commit_hash = commit,
                 .branch = stored_branch,
                 .snapshot_tree = evidence.snapshot_tree,
                 .file_stats = file_stats,
                 .base_tree = evidence.base,
                 .implementation_evidence = evidence_text,
                 .user_prompt = prompt,
                 .assistant_summary = summary,
                 .tools_used = tools_json,
                 .session_mode = mode,
                 .has_verified_changes = has_verified_changes,
                 .attributable_commit_subject =
                     commit_subject ? std::optional<std::string_view>(*commit_subject) : std::nullopt});
  if (!entry) return fail(entry.error().display());
  // UUID text contains no full stop, so split_capture_token can part the id from the nonce at the
  // only one.
  return TurnChangelogCapture{capture_id + "." + nonce, changelog_entry_from_row(std::move(*entry))};
}

Result<TurnChangelogCapture, std::string> run_changelog_capture(storage::Database& database,
                                                                TurnChangelogRequest request,
                                                                const std::filesystem::path& settings_path,
                                                                const time::Clock& clock) {
  QZ_TRY(auto settings, settings::load_app_settings(settings_path));
  if (!settings.changelog_enabled) return fail(std::string("Changelog is disabled"));
  // Overwrites whatever the caller put in the request, so the setting alone decides whether diff
  // text is kept.
  request.include_diff_evidence = settings.changelog_include_code_context;
  return capture_turn_changelog(database, request, clock);
}

}  // namespace qz::changelog
