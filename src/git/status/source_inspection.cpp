/*
 * Reads a folder's git state by running git commands and packs it into one WorktreeSourceChanges.
 * Both inspections first ask whether the folder is in a work tree, answer with an empty result if
 * not, then fetch the folder's prefix, which parse_porcelain_status needs. The light inspection
 * goes straight through once. The full one takes its status between two sets of the same reads and
 * starts over when the sets differ, so its answer and fingerprint belong together. No state is
 * kept between calls.
 */
#include "git/status/source_inspection.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "git/status/porcelain_status.hpp"

namespace qz::git {
namespace source_inspection_detail {

// Fixed for good: a different tag makes every fingerprint differ.
constexpr std::string_view kSourceStateTag = "quillarbor-worktree-source-state-v1";
// Stops the build when an edit changes the tag's length; an edit that keeps the length still
// passes.
static_assert(kSourceStateTag.size() == 35);

constexpr int kInspectionAttempts = 3;

// Git reports these paths from the top level of the repository even when limited to `.`, hence the
// prefix handed to the parser.
const GitArgs kStatusArgs = {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--", "."};
const GitArgs kIndexListingArgs = {"ls-files", "--stage", "-z", "--", "."};
const GitArgs kSnapshotArgs = {"add", "-A", "--", "."};

// Whether the folder is in a work tree; the runner's failure is the error.
Result<bool, std::string> inside_work_tree(const std::filesystem::path& folder) {
  // Only a run that could not be carried out is an error. A non-zero exit, as git gives outside a
  // repository, is the plain answer false.
  auto run = run_contained_git({.folder = folder, .args = {"rev-parse", "--is-inside-work-tree"}}, kGitReadLimit);
  if (!run.has_value()) return fail(std::move(run.error().text));
  return run->exit_code == 0 && trim_white_space(to_valid_utf8(run->out)) == "true";
}

// Cuts line ends only: a full trim would also eat a leading space that belongs to a folder's name.
Result<std::string, std::string> folder_prefix(const std::filesystem::path& folder) {
  QZ_TRY(std::string prefix, run_git_checked(folder, {"rev-parse", "--show-prefix"}));
  while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r')) prefix.pop_back();
  return prefix;
}

WorktreeSourceChanges answer_from(PorcelainStatus parsed, std::optional<std::string> head,
                                  std::optional<std::string> branch) {
  WorktreeSourceChanges answer{.is_git_repo = true, .head_sha = std::move(head), .source_branch = std::move(branch)};
  answer.changes = std::move(parsed.changes);
  answer.tracked_count = parsed.tracked_count;
  answer.untracked_count = parsed.untracked_count;
  // An unsigned sum that wraps comes out smaller than its operands: 2^64-1 tracked plus 2
  // untracked gives 1, so the total stays at the maximum instead.
  answer.total_count = parsed.tracked_count + parsed.untracked_count < parsed.tracked_count
                           ? std::numeric_limits<std::uint64_t>::max()
                           : parsed.tracked_count + parsed.untracked_count;
  answer.truncated = parsed.truncated;
  return answer;
}

}  // namespace source_inspection_detail

std::string source_state_fingerprint(std::string_view index_listing, std::string_view status, std::string_view tree,
                                     const std::optional<std::string>& branch) {
  Sha256Digest digest;
  // The length is given because a view made from the literal alone would end at the zero byte and
  // be empty.
  digest.update(source_inspection_detail::kSourceStateTag).update(std::string_view("\0", 1));
  // Framing keeps the borders between inputs: without it "ab" then "c" would hash like "a" then
  // "bc".
  digest.update_framed(index_listing).update_framed(status).update_framed(tree).update_framed(branch.value_or(""));
  return digest.hex();
}

Result<WorktreeSourceChanges, std::string> inspect_worktree_source_changes_light(const std::filesystem::path& folder) {
  using namespace source_inspection_detail;
  QZ_TRY(bool in_work_tree, inside_work_tree(folder));
  if (!in_work_tree) return WorktreeSourceChanges{};
  QZ_TRY(std::string prefix, folder_prefix(folder));
  QZ_TRY(auto branch, read_current_branch(folder));
  QZ_TRY(auto head, read_head_commit(folder));
  QZ_TRY(std::string status, run_git_checked(folder, kStatusArgs));
  QZ_TRY(PorcelainStatus parsed, parse_porcelain_status(status, prefix));
  return answer_from(std::move(parsed), std::move(head), std::move(branch));
}

Result<WorktreeSourceChanges, std::string> inspect_worktree_source_changes(const std::filesystem::path& folder) {
  using namespace source_inspection_detail;
  QZ_TRY(bool in_work_tree, inside_work_tree(folder));
  if (!in_work_tree) return WorktreeSourceChanges{};
  QZ_TRY(std::string prefix, folder_prefix(folder));
  for (int attempt = 0; attempt < kInspectionAttempts; ++attempt) {
    QZ_TRY(auto branch_before, read_current_branch(folder));
    QZ_TRY(auto head_before, read_head_commit(folder));
    QZ_TRY(std::string index_before, run_git_checked(folder, kIndexListingArgs));
    const auto tree_before = write_head_tree_index(folder, kSnapshotArgs);
    // A missing snapshot tree uses up an attempt, while a failure in the QZ_TRY reads ends the
    // inspection at once.
    if (!tree_before) continue;
    QZ_TRY(std::string status, run_git_checked(folder, kStatusArgs));
    const auto tree_after = write_head_tree_index(folder, kSnapshotArgs);
    QZ_TRY(std::string index_after, run_git_checked(folder, kIndexListingArgs));
    QZ_TRY(auto head_after, read_head_commit(folder));
    QZ_TRY(auto branch_after, read_current_branch(folder));
    // tree_before holds a value here, so a missing tree_after compares unequal and is never
    // dereferenced below.
    const bool stable = branch_before == branch_after && head_before == head_after && index_before == index_after &&
                        tree_before == tree_after;
    if (!stable) continue;
    // Must come before answer_from, which moves branch_after away.
    const std::string fingerprint = source_state_fingerprint(index_after, status, *tree_after, branch_after);
    QZ_TRY(PorcelainStatus parsed, parse_porcelain_status(status, prefix));
    WorktreeSourceChanges answer = answer_from(std::move(parsed), std::move(head_after), std::move(branch_after));
    answer.source_snapshot_sha = tree_after;
    answer.source_state_sha = fingerprint;
    return answer;
  }
  return fail(std::string(
      "The source project kept changing while Quillarbor inspected it. Wait for current file operations to finish, "
      "then try again."));
}

}  // namespace qz::git
