/*
 * Answers what a merge would do by asking git read-only questions under the repository mutex.
 * preview_branch_merge resolves both tips once and uses those ids, not the branch names, in the
 * later queries, so its counts, file lists and conflict answer describe the same two commits. When
 * the newer form of "git merge-tree" gives no usable answer, predict_merge_conflicts reads the
 * older three-argument output instead.
 */
#include "git/merge_preview/branch_merge_preview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/white_space.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/history/diff_listing.hpp"
#include "git/merge/reviewed_merge.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace branch_merge_preview_detail {

// Splits at line feeds and drops one carriage return before each, so "a\r\nb\n" gives "a" and "b"
// with no empty line at the end. Blank lines inside the text are kept. The views point into text,
// which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace branch_merge_preview_detail

// Scans the output as a small state machine: a header row sets the current path, and a conflict
// marker after it adds that path. An empty result means no marker was found, while nullopt means
// git gave no answer.
std::optional<PredictedConflicts> predict_merge_conflicts(const std::filesystem::path& folder, const std::string& target,
                                                          const std::string& source) {
  using namespace branch_merge_preview_detail;
  auto base = run_git_text(folder, {"merge-base", target, source});
  if (!base.success || base.stdout_text.empty()) return std::nullopt;
  auto merged = run_git_text(folder, {"merge-tree", base.stdout_text, target, source});
  if (!merged.success) return std::nullopt;
  PredictedConflicts prediction;
  std::optional<std::string> current;
  for (std::string_view line : split_lines(merged.stdout_text)) {
    const std::string_view text = trim_white_space(line);
    // Header rows are indented by two blanks and carry side, mode, object id and path, such as "
    // our    100644 id my file.txt".
    if (line.starts_with("  ") && (text.starts_with("our ") || text.starts_with("their ") || text.starts_with("base "))) {
      std::vector<std::string_view> fields;
      for (std::string_view rest = text; !rest.empty();) {
        const auto blank = rest.find_first_of(" \t");
        // A blank at position 0 is part of a run used for alignment, so it yields no field.
        if (blank != 0) fields.push_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
      }
      // Fields 0 to 2 are side, mode and id; the rest is the path. In the row above, fields 3 and
      // 4 are joined again to "my file.txt".
      if (fields.size() > 3) {
        std::string path;
        for (std::size_t i = 3; i < fields.size(); ++i) {
          if (!path.empty()) path += ' ';
          path += fields[i];
        }
        current = std::move(path);
      }
    } else if (current && line.find("<<<<<<<") != std::string_view::npos &&
               std::ranges::find(prediction.files, *current) == prediction.files.end()) {
      prediction.files.push_back(*current);
    }
  }
  prediction.will_conflict = !prediction.files.empty();
  return prediction;
}

Result<MergePreview, GitOpError> preview_branch_merge(const std::filesystem::path& folder, const std::string& source) {
  using namespace branch_merge_preview_detail;
  using Kind = GitOpErrorKind;
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  // Shared by two checks, since the branch can also vanish between the first lookup and the
  // reading of its tip.
  const auto gone = [&] {
    return build_git_failure(Kind::kBranchNotFound, fmt::format("Branch \"{}\" no longer exists.", source));
  };
  if (!git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "refs/heads/" + source})) return fail(gone());
  auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!branch) {
    return fail(build_git_failure(Kind::kDetachedHead,
                                  "Switch the destination checkout to a branch before previewing a merge."));
  }
  auto target = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  if (!target) return fail(build_git_failure(Kind::kNoCommits, "The destination checkout has no commit to merge into."));
  auto source_tip = git_stdout_trimmed(folder, {"rev-parse", "refs/heads/" + source});
  if (!source_tip) return fail(gone());
  // merge-base fails for histories without a common commit, so the preview ends here and fork_sha
  // is always a real commit.
  auto fork = git_stdout_trimmed(folder, {"merge-base", *target, *source_tip});
  if (!fork) {
    return fail(unknown_git_failure("Couldn't determine where the source branch forked from the destination.",
                                    "The source and destination may not share any commit history."));
  }
  QZ_TRY(const std::uint32_t commits, count_commits_to_merge(folder, *target, *source_tip));
  const GitListing names = run_git_listing(folder, {"diff", "--name-only", "-z", *target, *source_tip});
  if (!names.success) return fail(unknown_git_failure("Couldn't determine which files the merge would change.", ""));
  // Limits the count to 4294967295 before narrowing; a plain cast would wrap to a small number.
  const auto files_changed = static_cast<std::uint32_t>(
      std::min<std::size_t>(split_nul_fields(names.bytes).size(), std::numeric_limits<std::uint32_t>::max()));
  // True when the target's tip is an ancestor of the source's. It describes the history only:
  // merge_reviewed_branch passes "--no-ff" and makes a merge commit even then.
  MergePreview preview{.fast_forward = run_git_text(folder, {"merge-base", "--is-ancestor", *target, *source_tip}).success,
                       .will_conflict = false,
                       .conflict_files = {},
                       .commits_brought = commits,
                       .files_changed = files_changed,
                       .up_to_date = commits == 0,
                       .fork_sha = *fork,
                       .source_sha = *source_tip,
                       .target_sha = *target,
                       .target_branch = *branch};
  // "--no-messages": only file names follow the tree id, never git's
  // informational lines; "-z": each unquoted and NUL-ended. Exit 1 means
  // conflicts; anything else that is not a clean 0 leaves the answer to the
  // three-argument reading.
  auto merged = run_git_text(
      folder, {"merge-tree", "--write-tree", "--name-only", "--no-messages", "-z", *target, *source_tip});
  // A clean merge keeps the false flag and empty list set above.
  if (merged.success) return preview;
  if (merged.exit_code == 1 && !merged.stdout_text.empty()) {
    auto names = split_nul_fields(merged.stdout_text);
    // Drops the tree id in front, so only conflicted paths remain.
    if (!names.empty()) names.erase(names.begin());
    preview.conflict_files = std::move(names);
    preview.will_conflict = true;
    return preview;
  }
  auto predicted = predict_merge_conflicts(folder, *target, *source_tip);
  if (!predicted) {
    // No answer from either form is a failure; reporting "no conflict" here would be a guess.
    return fail(unknown_git_failure("Couldn't predict whether this merge would conflict. Nothing was changed.",
                                    merged.stderr_text));
  }
  preview.will_conflict = predicted->will_conflict;
  preview.conflict_files = std::move(predicted->files);
  return preview;
}

}  // namespace qz::git
