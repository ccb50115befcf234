/*
 * Turns what git prints for show, log and diff into commit and file records, and describes the
 * failure of a history command. Commit text goes through a line splitter and then a NUL splitter;
 * file lists go through a tab splitter or the -z parser. These readers run no command themselves:
 * the functions that read one commit, a range or a file list run git first, stop with an error
 * when it fails, and hand over its output. The line and field splitters return views into that
 * output, so the records copy their strings out of it.
 */
#include "git/expert/history_readers.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/guards/write_guards.hpp"
#include "git/history/diff_listing.hpp"
#include "git/index/index_lock.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {
namespace history_readers_detail {

// Lines split at line feeds, a carriage return before one dropped; a last
// line without a line feed counts.
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Text ending in a line feed gives no empty last line, but an empty line in the middle is kept:
  // "a\n\nb\n" gives "a", "" and "b".
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Empty pieces are kept and even empty text gives one piece, so a field keeps its position and the
// first piece can be read unchecked. A root commit has no parents, yet its subject still arrives
// as piece 2.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto end = text.find(separator);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

// Runs of white space give no empty words, so the empty parents field of a root commit becomes an
// empty list and a merge's "a b" becomes two ids.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r') ++at;
    if (at > start) words.emplace_back(text.substr(start, at - start));
  }
  return words;
}

}  // namespace history_readers_detail

std::vector<ExpertCommitSummary> read_commit_summaries(std::string_view output) {
  using namespace history_readers_detail;
  std::vector<ExpertCommitSummary> commits;
  for (std::string_view line : output_lines(output)) {
    auto pieces = split_at(line, '\0');
    // Padding a short line with empty views makes pieces 1 to 4 valid to read; a line holding an
    // id alone becomes a commit with empty subject, author and timestamp.
    pieces.resize(std::max<std::size_t>(pieces.size(), 5));
    if (pieces[0].empty()) continue;
    commits.push_back(ExpertCommitSummary{.oid = std::string(pieces[0]),
                                          .short_oid = std::string(pieces[0].substr(0, 10)),
                                          .subject = std::string(pieces[2]),
                                          .author = std::string(pieces[3]),
                                          .timestamp = std::string(pieces[4]),
                                          .parent_oids = split_words(pieces[1])});
  }
  return commits;
}

Result<ExpertCommitSummary, GitOpError> read_commit_summary(const std::filesystem::path& folder,
                                                            const std::string& commit_id) {
  GitTextOutput shown = run_git_text(folder, {"show", "-s", kCommitSummaryFormat, "--end-of-options", commit_id});
  if (!shown.success) {
    return fail(build_git_failure(GitOpErrorKind::kBranchNotFound, "The selected commit no longer exists.",
                                  std::move(shown.stderr_text)));
  }
  auto commits = read_commit_summaries(shown.stdout_text);
  // front() on an empty list would be undefined, so a run that succeeds without a usable line is
  // an error here.
  if (commits.empty()) {
    return fail(unknown_git_failure("Couldn't read the selected commit.", "git show returned no parseable commit"));
  }
  return std::move(commits.front());
}

ExpertFileList read_name_status_files(std::string_view output) {
  using namespace history_readers_detail;
  ExpertFileList list;
  for (std::string_view line : output_lines(output)) {
    if (is_blank(line)) continue;
    // Tested before the line is parsed, so exactly 500 entries with nothing after them are not
    // truncated, while one more non-blank line sets the flag even if it would have been skipped.
    if (list.files.size() == kExpertFileListLimit) {
      list.truncated = true;
      break;
    }
    const auto fields = split_at(line, '\t');
    // Git writes the old path first: "R087\ta.txt\tb.txt" is stored as path b.txt with old path
    // a.txt.
    const bool renamed_or_copied = fields[0].starts_with('R') || fields[0].starts_with('C');
    if (renamed_or_copied && fields.size() >= 3) {
      list.files.push_back({std::string(fields[0]), std::string(fields[2]), std::string(fields[1])});
    } else if (!renamed_or_copied && fields.size() >= 2) {
      list.files.push_back({std::string(fields[0]), std::string(fields[1]), std::nullopt});
    }
  }
  return list;
}

ExpertFileList read_name_status_files_z(std::string_view output) {
  ExpertFileList list;
  for (NameStatusLine& line : parse_name_status_z(output)) {
    if (list.files.size() == kExpertFileListLimit) {
      list.truncated = true;
      break;
    }
    list.files.push_back({std::move(line.status), to_valid_utf8(line.path),
                          line.old_path ? std::optional(to_valid_utf8(*line.old_path)) : std::nullopt});
  }
  return list;
}

Result<ExpertFileList, GitOpError> list_name_status_files(const std::filesystem::path& folder, const GitArgs& args,
                                                          const std::string& failure_message) {
  GitListing listed = run_git_listing(folder, args);
  if (!listed.success) return fail(unknown_git_failure(failure_message, std::move(listed.error_text)));
  return read_name_status_files_z(listed.bytes);
}

std::uint32_t effective_commit_limit(std::uint32_t max_commits) {
  // The upper bound also keeps limit + 1 in list_range_commits from wrapping to 0.
  return std::clamp<std::uint32_t>(max_commits, 1, kExpertCommitListLimit);
}

Result<ExpertCommitList, GitOpError> list_range_commits(const std::filesystem::path& folder, const std::string& range,
                                                        std::uint32_t limit, const std::string& failure_message) {
  GitTextOutput listed = run_git_text(folder, {"log", "--reverse", fmt::format("--max-count={}", limit + 1),
                                               kCommitSummaryFormat, "--end-of-options", range});
  if (!listed.success) return fail(unknown_git_failure(failure_message, std::move(listed.stderr_text)));
  ExpertCommitList list{read_commit_summaries(listed.stdout_text), false};
  // With a limit of 3 and commits c1 to c5, git returns c2 to c5 and the list keeps c2, c3 and c4.
  if (list.commits.size() > limit) {
    list.commits.resize(limit);
    list.truncated = true;
  }
  return list;
}

std::string_view sequencer_command_text(GitSequencerKind kind) {
  switch (kind) {
    case GitSequencerKind::kCherryPick:
      return "cherry-pick";
    case GitSequencerKind::kRevert:
      return "revert";
    case GitSequencerKind::kRebase:
      return "rebase";
  }
  return "rebase";
}

GitOpError history_operation_failure(const std::filesystem::path& folder, GitSequencerKind kind, std::string_view verb,
                                     std::string raw) {
  std::vector<std::string> files = list_conflicted_files(folder);
  // The operation git left in progress, rebase first, as the sequencer state reads it.
  std::optional<GitSequencerKind> pending;
  // Git can leave CHERRY_PICK_HEAD while a rebase replays a commit, so testing that name first
  // would take a stopped rebase for a cherry-pick.
  if (git_path_exists(folder, "rebase-merge") || git_path_exists(folder, "rebase-apply")) {
    pending = GitSequencerKind::kRebase;
  } else if (git_path_exists(folder, "CHERRY_PICK_HEAD")) {
    pending = GitSequencerKind::kCherryPick;
  } else if (git_path_exists(folder, "REVERT_HEAD")) {
    pending = GitSequencerKind::kRevert;
  }
  // An empty `pending` equals no kind. Unmerged paths alone are enough, whatever operation left
  // them; a different pending operation without unmerged paths gives kUnknown.
  const bool conflicted = !files.empty() || pending == kind;
  return build_git_failure(
      conflicted ? GitOpErrorKind::kMergeConflict : GitOpErrorKind::kUnknown,
      fmt::format("Git couldn't {} the {} operation. Review the current state before retrying.", verb,
                  sequencer_command_text(kind)),
      std::move(raw), std::move(files));
}

CheckoutRewriteRun run_checkout_rewrite(const std::filesystem::path& folder, const GitArgs& args) {
  CheckoutRewriteRun run{run_git_user_write(folder, args, kGitLongLimit), {}};
  // Empty on success even if git wrote warnings, so success is read from `output`, not from this
  // text.
  run.error_text = run.output.success ? std::string() : with_leftover_index_lock(folder, run.output);
  return run;
}

}  // namespace qz::git
