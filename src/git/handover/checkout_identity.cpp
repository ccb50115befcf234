/*
 * Reads which branch and commit a checkout is on. The work tree is checked before the branch and
 * the branch before the commit, so the first step that fails decides the error.
 */
#include "git/handover/checkout_identity.hpp"

#include "git/guards/write_guards.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

Result<std::string, GitOpError> read_destination_branch(const std::filesystem::path& checkout) {
  auto branch = run_git_text(checkout, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (branch.success && !branch.stdout_text.empty()) return std::move(branch.stdout_text);
  // With --quiet, exit code 1 is git's answer for a HEAD that is no symbolic ref. Other failures,
  // and a success without output, end in the unknown error below.
  if (branch.exit_code == 1) {
    return fail(build_git_failure(GitOpErrorKind::kDetachedHead,
                                  "The merge destination is detached from a branch. Reattach it before continuing.",
                                  branch.stderr_text));
  }
  return fail(unknown_git_failure("Couldn't verify the merge destination branch.", branch.stderr_text));
}

Result<CheckoutIdentity, GitOpError> read_checkout_identity(const std::filesystem::path& checkout) {
  QZ_TRY_VOID(require_work_tree(checkout));
  QZ_TRY(std::string branch, read_destination_branch(checkout));
  QZ_TRY(std::string head, resolve_head_commit(checkout));
  return CheckoutIdentity{.branch = std::move(branch), .head_sha = std::move(head)};
}

}  // namespace qz::git
