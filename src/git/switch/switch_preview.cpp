/*
 * Works out what switching a checkout to a branch would touch, and records the commit and tree ids
 * that the switch later compares with the live ones. The file lists are read between two proofs of
 * source and target, and count only when both pairs match.
 */
#include "git/switch/switch_preview.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "git/branch_writes/branch_start_point.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/switch/switch_source_proof.hpp"

namespace qz::git {

GitOpError switch_source_moved() {
  return build_git_failure(GitOpErrorKind::kStalePreview,
                           "The current checkout changed after the preview. Refresh and review the switch again.",
                           "source HEAD, index, or working-tree proof changed");
}

// Mismatched proofs start another attempt, while a failing call returns its error at once. A
// branch held by another worktree is reported here, not refused as the switch does.
Result<SwitchPreview, GitOpError> preview_branch_switch(const std::filesystem::path& folder, const std::string& name,
                                                        bool target_is_remote) {
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  constexpr int kAttempts = 3;
  // The mutex cannot stop an editor from saving files meanwhile, hence the retries.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    QZ_TRY(auto target, resolve_branch_start_point(folder, name, target_is_remote));
    if (target.remote && git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "refs/heads/" + target.local_name})) {
      return fail(build_git_failure(
          GitOpErrorKind::kBranchExists,
          fmt::format("A local branch named \"{}\" already exists. Choose that local branch instead.", target.local_name)));
    }
    QZ_TRY(auto before, snapshot_working_tree(folder));
    auto dirty = list_changed_paths(folder);
    // The diff names the ref, not the resolved commit; resolving again below ties this list to
    // target_sha.
    auto will_change = run_git_nul_list(folder, {"diff", "--name-only", "-z", "HEAD", target.full_ref});
    QZ_TRY(auto after, snapshot_working_tree(folder));
    QZ_TRY(auto again, resolve_branch_start_point(folder, name, target_is_remote));
    if (before != after || again.commit != target.commit) continue;

    // Copied before will_change is moved from. Dirty files {a, b} against changing files {b, c}
    // give the collision list {b}.
    const std::set<std::string> changing(will_change.begin(), will_change.end());
    SwitchPreview preview{.dirty = !dirty.empty(),
                          .dirty_files = dirty,
                          .will_change_files = std::move(will_change),
                          .checked_out_in = find_branch_worktree(folder, target.local_name),
                          .collision_files = {},
                          .target_sha = target.commit,
                          .local_branch_name = target.local_name,
                          .creates_tracking_branch = target.remote,
                          .source_head_sha = before.head_sha,
                          .source_index_tree_sha = before.index_tree_sha,
                          .source_working_tree_sha = before.working_tree_sha};
    for (const auto& path : dirty) {
      if (changing.contains(path)) preview.collision_files.push_back(path);
    }
    return preview;
  }
  // Reached when all three attempts saw the source or target move.
  return fail(switch_source_moved());
}

}  // namespace qz::git
