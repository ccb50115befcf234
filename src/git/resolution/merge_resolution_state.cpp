/*
 * Classifies a source worktree into one phase by probing git, and moves no ref on the way. The
 * central read checks names, heads and the attached branch first, then gathers the merge head,
 * unmerged paths, status and markers. From there it takes one of three routes: a merge that git
 * has recorded, a source head that carries markers itself, or a plain comparison of commits. The
 * path and marker listers serve the first two routes, and a tree id is put in the state only for
 * the two ready phases.
 */
#include "git/resolution/merge_resolution_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/enum_codec.hpp"
#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/checkpoint/reviewed_checkpoint.hpp"
#include "git/conflict_marker_line.hpp"
#include "git/guards/write_guards.hpp"
#include "git/paths/path_listing.hpp"
#include "git/probes/branch_commit.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/runner/output_lines.hpp"

namespace qz::git {
namespace merge_resolution_state_detail {

using Kind = GitOpErrorKind;
using Phase = MergeResolutionPhase;

// Output lines that the parser does not recognise are skipped. A file with three leftover markers
// is added three times, so callers sort and deduplicate afterwards.
void collect_marker_lines(std::string_view text, std::vector<std::string>& paths) {
  for (const auto& line : nonblank_output_lines(text)) {
    if (auto path = parse_conflict_marker_line(line)) paths.push_back(std::move(*path));
  }
}

// "write-tree" builds the tree from the index, not from the files on disk, and refuses an index
// with unmerged entries. An id returned here therefore stands for a fully merged index.
Result<std::string, GitOpError> sealed_tree(const std::filesystem::path& folder, const char* failure) {
  auto written = run_git_text(folder, {"write-tree"});
  if (!written.success || written.stdout_text.empty()) return fail(unknown_git_failure(failure, written.stderr_text));
  return lower_object_id(written.stdout_text);
}

}  // namespace merge_resolution_state_detail

std::string describe_phase_mismatch(const MergeResolutionState& state, const std::string& tree) {
  return fmt::format("phase={}, expected tree {}, found {}", capitalized_phase(state.phase), tree,
                     debug_optional(state.resolution_tree_sha));
}

std::string capitalized_phase(MergeResolutionPhase phase) {
  std::string text(json::EnumCodec<MergeResolutionPhase>::name_of(phase));
  // Works only for a name that starts with a lowercase ASCII letter, as all the phase names do:
  // "needsWork" becomes "NeedsWork".
  if (!text.empty()) text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

Result<std::vector<std::string>, GitOpError> list_unstaged_and_untracked_paths(const std::filesystem::path& folder) {
  using namespace merge_resolution_state_detail;
  // Compares the files with the index, so a change that is fully staged does not appear. The -z
  // form keeps unusual file names unquoted.
  const GitListing unstaged = run_git_listing(folder, {"diff", "--name-only", "--no-ext-diff", "-z", "--"},
                                              RepositoryPrograms::kCheckoutFilters);
  if (!unstaged.success) {
    return fail(unknown_git_failure("Git could not verify the unstaged merge resolution.", unstaged.error_text));
  }
  const GitListing untracked = run_git_listing(folder, {"ls-files", "--others", "--exclude-standard", "-z", "--"});
  if (!untracked.success) {
    return fail(unknown_git_failure("Git could not verify untracked files during merge resolution.",
                                    untracked.error_text));
  }
  auto paths = display_path_list(unstaged.bytes);
  for (auto& path : display_path_list(untracked.bytes)) paths.push_back(std::move(path));
  sort_unique_paths(paths);
  return paths;
}

Result<std::vector<std::string>, GitOpError> list_conflict_marker_files(const std::filesystem::path& folder,
                                                                        const std::string& base, bool has_unmerged) {
  using namespace merge_resolution_state_detail;
  // The index is compared with the base rather than with HEAD, so markers already committed on the
  // source branch are found too, unless the staged content has removed them.
  auto staged = run_git_text_with_limit(folder, {"diff", "--cached", "--check", "--no-ext-diff", base, "--"},
                                        kGitLongLimit);
  auto unstaged = run_git_checkout_files(folder, {"diff", "--check", "--no-ext-diff", "--"}, kGitLongLimit);
  std::vector<std::string> paths;
  for (const auto* run : {&staged, &unstaged}) {
    collect_marker_lines(run->stdout_text, paths);
    collect_marker_lines(run->stderr_text, paths);
  }
  // "git diff --check" also exits non-zero when it finds something, so a failed run counts as
  // broken only if it wrote to stderr. A run that lists a.txt on stdout with an empty stderr is a
  // normal finding.
  const bool unstaged_failed = !unstaged.success && !unstaged.stderr_text.empty();
  const bool staged_failed = !staged.success && !staged.stderr_text.empty() && !has_unmerged;
  // Paths that were found win over a failure: if one run names a file and the other breaks, the
  // list is returned, which already keeps a caller from seeing the state as ready.
  if (paths.empty() && (unstaged_failed || staged_failed)) {
    return fail(unknown_git_failure("Git could not verify the merge resolution for conflict markers.",
                                    fmt::format("staged: {}; unstaged: {}", staged.stderr_text, unstaged.stderr_text)));
  }
  sort_unique_paths(paths);
  return paths;
}

Result<MergeResolutionState, GitOpError> read_merge_resolution_state(const std::filesystem::path& worktree,
                                                                     const MergeResolutionTarget& target) {
  using namespace merge_resolution_state_detail;
  QZ_TRY_VOID(require_work_tree(worktree));
  const std::string source_branch(trim_white_space(target.source_branch));
  const std::string base_branch(trim_white_space(target.base_branch));
  if (source_branch.empty() || base_branch.empty()) {
    return fail(build_git_failure(Kind::kInvalidName, "Both the source and base branch names are required."));
  }
  QZ_TRY_VOID(require_attached_session_branch(worktree, source_branch));
  QZ_TRY(const std::string source_head, verify_exact_object(worktree, "expected source HEAD", target.source_head, "commit"));
  QZ_TRY(const std::string base_head, verify_exact_object(worktree, "expected base HEAD", target.base_head, "commit"));
  // Proves only that the base branch name resolves; its tip is not compared with the expected base
  // head.
  QZ_TRY_VOID(rev_parse_verify(worktree, base_branch));
  QZ_TRY(const std::string head, resolve_head_commit(worktree));
  QZ_TRY(const std::string branch_tip, rev_parse_verify(worktree, source_branch));
  // From here on, head speaks for both the branch and the worktree.
  if (branch_tip != head) {
    return fail(build_git_failure(Kind::kBranchMismatch, "The source branch and its worktree no longer name the same commit.",
                                  fmt::format("branch tip {}, worktree HEAD {}", branch_tip, head)));
  }
  QZ_TRY(const auto merge_head, read_merge_head_commit(worktree));
  QZ_TRY(auto unmerged, list_unmerged_paths(worktree));
  // The merge wrote the files through the repository's filters; they are
  // compared the same way, or a smudged file would count as a change.
  auto status = git_status_porcelain(worktree, RepositoryPrograms::kCheckoutFilters);
  // During a recorded merge the resolution exists only in the index and the files, so those are
  // scanned. Without one, the committed head is checked against the base.
  QZ_TRY(auto markers, merge_head ? list_conflict_marker_files(worktree, base_head, !unmerged.empty())
                                  : check_no_conflict_markers(worktree, base_head, head));

  // The state's source_head is the current HEAD, not the reviewed one from the target. Once the
  // branch has moved the two differ, and finalization relies on this to recognise its own commit.
  MergeResolutionState state{.source_branch = source_branch, .source_head = head, .base_head = base_head};
  if (merge_head) {
    QZ_TRY(auto dirty, list_unstaged_and_untracked_paths(worktree));
    // Unmerged paths show up in the unstaged diff as well; they are reported only as conflicts.
    // With dirty {a, b} and unmerged {b}, dirty becomes {a}. The binary search needs the unmerged
    // list to be sorted.
    std::erase_if(dirty, [&](const std::string& path) { return std::ranges::binary_search(unmerged, path); });
    if (head != source_head) {
      return fail(build_git_failure(Kind::kBranchMismatch, "The source branch moved while its merge resolution was in progress.",
                                    fmt::format("expected {}, found {}", source_head, head)));
    }
    if (*merge_head != base_head) {
      return fail(build_git_failure(Kind::kBranchMismatch, "A different base commit is being merged in this source worktree.",
                                    fmt::format("expected MERGE_HEAD {}, found {}", base_head, *merge_head)));
    }
    // Conflicts are tested first because the tree cannot be written while unmerged entries remain.
    if (!unmerged.empty()) {
      state.phase = Phase::kConflicts;
    } else if (!markers.empty() || !dirty.empty()) {
      state.phase = Phase::kNeedsWork;
    } else {
      // Reached only when nothing is unstaged or untracked, so the tree made from the index also
      // describes the files in the folder.
      QZ_TRY(state.resolution_tree_sha, sealed_tree(worktree, "Git could not seal the resolved merge tree."));
      state.phase = Phase::kReadyToFinalize;
    }
    state.merge_head = merge_head;
    state.marker_files = std::move(markers);
    state.dirty_files = std::move(dirty);
    state.conflicted_files = std::move(unmerged);
    return state;
  }

  // Checks the reviewed source, not the current head. The result opens the repair route below and
  // later decides whether a moved head may count as repaired.
  QZ_TRY(const auto source_markers, check_no_conflict_markers(worktree, base_head, source_head));
  if (head == source_head && !source_markers.empty()) {
    // The reviewed source itself carries markers: a staged repair of them.
    QZ_TRY(auto dirty, list_unstaged_and_untracked_paths(worktree));
    QZ_TRY(const std::string staged, sealed_tree(worktree, "Git could not inspect the staged source-marker repair."));
    auto source_tree = run_git_text(worktree, {"rev-parse", "--verify", source_head + "^{tree}"});
    if (!source_tree.success || source_tree.stdout_text.empty()) {
      return fail(unknown_git_failure("Git could not verify the source tree before marker repair.",
                                      source_tree.stderr_text));
    }
    // No merge is recorded on this route, so a broken staged check is not excused by unmerged
    // entries.
    QZ_TRY(auto repaired_markers, list_conflict_marker_files(worktree, base_head, false));
    // Equal trees mean that nothing is staged, so there is no repair to commit yet and the phase
    // stays needsWork. A differing tree still has to be free of markers and have no unstaged or
    // untracked files.
    const bool ready = staged != lower_object_id(source_tree.stdout_text) && repaired_markers.empty() && dirty.empty();
    state.phase = ready ? Phase::kReadyToRepair : Phase::kNeedsWork;
    if (ready) state.resolution_tree_sha = staged;
    state.marker_files = std::move(repaired_markers);
    state.dirty_files = std::move(dirty);
    state.conflicted_files = std::move(unmerged);
    return state;
  }

  QZ_TRY(const bool contains_source, is_ancestor_commit(worktree, source_head, head));
  QZ_TRY(const bool contains_base, is_ancestor_commit(worktree, base_head, head));
  const bool clean = markers.empty() && status.empty();
  // The source carries no markers here, since that case has returned above. An unmoved head is
  // done only if it already contains the base.
  if (head == source_head) {
    state.phase = clean && contains_base ? Phase::kAlreadyIntegrated : Phase::kNeedsWork;
  } else if (!contains_source) {
    // A head without the reviewed source in its history, for instance after a reset or rebase, is
    // never accepted as finished work.
    state.phase = Phase::kNeedsWork;
  } else if (contains_base) {
    state.phase = clean ? Phase::kCompletedByAgent : Phase::kNeedsWork;
  } else {
    // The head moved past the source without taking in the base. That counts as a repair only if
    // the source had markers and the new head is clean; any other extra commit gives needsWork.
    state.phase = clean && !source_markers.empty() ? Phase::kSourceRepaired : Phase::kNeedsWork;
  }
  state.marker_files = std::move(markers);
  state.dirty_files = std::move(status);
  state.conflicted_files = std::move(unmerged);
  return state;
}

}  // namespace qz::git
