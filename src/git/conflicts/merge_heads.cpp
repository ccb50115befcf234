/*
 * Locates and reads the commit ids git records for a merge in progress, and separately builds a
 * short summary of that merge. read_merge_heads asks git_path where MERGE_HEAD lives, then reads
 * the file and splits it into lines, keeping apart a missing file, a list of ids and an error.
 * read_conflict_summary doesn't read the file; it asks git directly and turns failures into plain
 * values.
 */
#include "git/conflicts/merge_heads.hpp"

#include <cerrno>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::git {

namespace {

GitOpError pending_merge_unreadable(std::string raw) {
  return GitOpError{GitOpErrorKind::kUnknown, "Couldn't inspect the pending merge.", std::move(raw)};
}

// Lines split at "\n", trimmed, blank ones skipped.
std::vector<std::string> merge_heads_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!trim_white_space(line).empty()) lines.emplace_back(trim_white_space(line));
    // When the last line has no line feed, end is text.size(), so start lands one past it and the
    // loop stops.
    start = end + 1;
  }
  return lines;
}

}  // namespace

Result<std::filesystem::path, GitOpError> git_path(const std::filesystem::path& folder, const std::string& name) {
  auto run = run_git_text(folder, {"rev-parse", "--git-path", name});
  // An empty answer counts as a failure, because joining an empty path would yield the folder
  // itself.
  if (!run.success || run.stdout_text.empty()) return fail(pending_merge_unreadable(run.stderr_text));
  std::filesystem::path answer(run.stdout_text);
  return answer.is_absolute() ? answer : folder / answer;
}

Result<std::vector<std::string>, GitOpError> read_merge_heads(const std::filesystem::path& folder) {
  QZ_TRY(auto merge_head, git_path(folder, "MERGE_HEAD"));
  // git follows a link there; a file it names elsewhere is never taken as
  // this merge's heads.
  auto text = fs::read_file(merge_head, {.no_follow = true});
  if (!text.has_value()) {
    // Only a missing file means no merge; other read errors are returned so that they can't pass
    // for one.
    if (text.error().os_code() == ENOENT) return std::vector<std::string>{};
    return fail(pending_merge_unreadable(text.error().io.display()));
  }
  if (!is_valid_utf8(*text)) return fail(pending_merge_unreadable("stream did not contain valid UTF-8"));
  auto heads = merge_heads_lines(*text);
  // An empty list already stands for a missing file, so a file of blank lines has to be an error.
  if (heads.empty()) {
    return fail(GitOpError{GitOpErrorKind::kStalePreview, "The pending merge changed. Refresh Git before continuing.",
                           "MERGE_HEAD exists but contains no commit ids"});
  }
  return heads;
}

ConflictSummary read_conflict_summary(const std::filesystem::path& folder) {
  if (!git_stdout_trimmed(folder, {"rev-parse", "-q", "--verify", "MERGE_HEAD"})) return {};
  const GitListing listing = run_git_listing(folder, {"diff", "--name-only", "--diff-filter=U", "-z"});
  return ConflictSummary{.in_progress = true,
                         .kind = "merge",
                         .conflicted_files = listing.success ? display_path_list(listing.bytes)
                                                             : std::vector<std::string>{}};
}

}  // namespace qz::git
