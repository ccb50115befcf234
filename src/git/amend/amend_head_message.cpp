/*
 * Replaces the message of the current branch's last commit through a chain of checks, a single
 * `git commit --amend` and a comparison afterwards. Each check returns its own error kind before
 * anything is written, so a refusal leaves the commit as it was. The order matters: the state of
 * HEAD and the checkout is proved first, the tree id is noted next, and only then does the rewrite
 * run.
 */
#include "git/amend/amend_head_message.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/white_space.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/index/index_lock.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

Result<GitOpResult, GitOpError> amend_head_message(const std::filesystem::path& folder, const std::string& expected_head,
                                                   const std::string& message) {
  using Kind = GitOpErrorKind;
  // Held until the return, so no other operation that takes this mutex can move HEAD between the
  // checks and the rewrite.
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  QZ_TRY_VOID(ensure_no_merge_in_progress(folder));
  // The trimmed text is also what gets committed: a message of spaces around `Fix` is stored as
  // `Fix`, and one of white space alone is refused.
  const std::string text(trim_white_space(message));
  if (text.empty()) return fail(build_git_failure(Kind::kInvalidName, "A replacement commit message is required."));
  QZ_TRY(std::string expected, normalize_object_id("expected HEAD", expected_head));
  // `symbolic-ref` fails when HEAD names a commit directly. A new branch without commits passes
  // here and is caught by `rev-parse` below.
  auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!branch) {
    return fail(build_git_failure(Kind::kDetachedHead,
                                  "The checkout is no longer on a branch. The commit message was left as it was."));
  }
  auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  if (!head) return fail(build_git_failure(Kind::kNoCommits, "The checkout has no commit to rewrite."));
  if (lower_object_id(*head) != expected) {
    return fail(build_git_failure(Kind::kStalePreview,
                                  "The branch moved after the commit was created. Its message was left as it was.",
                                  fmt::format("expected HEAD {}, found {}", expected, *head)));
  }
  if (auto dirty = git_status_porcelain(folder); !dirty.empty()) {
    return fail(build_git_failure(Kind::kDirtyTree,
                                  "The checkout changed after the commit was created. Its message was left as it was.",
                                  "", std::move(dirty)));
  }
  // Must be read before the amend, since `HEAD` names the new commit afterwards.
  auto tree_before = git_stdout_trimmed(folder, {"rev-parse", "HEAD^{tree}"});
  if (!tree_before) return fail(unknown_git_failure("Couldn't read the commit's tree before rewriting its message.", ""));
  // The user's commit hooks run with the rewrite they asked for, within the
  // ten seconds of a local git run.
  auto amended = run_git_user_write(folder, {"commit", "--amend", "--only", "-m", text}, kGitReadLimit);
  if (!amended.success) {
    return fail(unknown_git_failure("Git couldn't rewrite the commit message. The commit is unchanged.",
                                    with_leftover_index_lock(folder, amended)));
  }
  auto new_head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  auto tree_after = git_stdout_trimmed(folder, {"rev-parse", "HEAD^{tree}"});
  // A tree that can't be read afterwards counts as a difference too and is shown as `None`. By
  // this point the commit has already been rewritten, and this error does not roll it back.
  if (tree_after != tree_before) {
    return fail(unknown_git_failure(
        "The commit-message rewrite changed the commit's content. Review the repository before continuing.",
        fmt::format("tree {} became {}", *tree_before,
                    tree_after ? fmt::format("Some(\"{}\")", *tree_after) : std::string("None"))));
  }
  return GitOpResult{.message = "Commit message updated.", .undo = std::nullopt, .new_sha = new_head, .branch = branch};
}

}  // namespace qz::git
