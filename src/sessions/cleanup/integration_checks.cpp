/*
 * Proves from git's own answers that a commit is contained in a branch, and that a cleanup path is
 * registered with the branch the caller expects. The two ancestry checks differ in strictness: one
 * accepts a missing source branch and returns containment as a value, the other needs both
 * branches at recorded commits and treats non-containment as an error. Both resolve branch names
 * to commit ids first and test ancestry on ids, so a branch moving meanwhile cannot change what
 * was tested.
 */
#include "sessions/cleanup/integration_checks.hpp"

#include <fmt/format.h>

#include <optional>

#include "git/runner/git_wrappers.hpp"
#include "platform/fs/path_identity.hpp"
#include "worktree/registry/worktree_registry.hpp"

namespace qz::sessions {
namespace integration_checks_detail {

std::optional<std::string> branch_tip(const std::filesystem::path& repository, const std::string& branch) {
  // The ^{commit} suffix makes git resolve the ref to a commit or fail, and --quiet keeps a
  // missing ref from printing an error. For "main" the argument is "refs/heads/main^{commit}".
  return git::git_stdout_trimmed(
      repository, {"rev-parse", "--verify", "--quiet", "--end-of-options", "refs/heads/" + branch + "^{commit}"});
}

IntegrationProofFailure proof_failure(std::string message, std::string detail = {}) {
  return IntegrationProofFailure{std::move(message), std::move(detail)};
}

}  // namespace integration_checks_detail

// Works as read, test, read again, since git offers no single step that covers both refs. A commit
// that is not contained is a successful result whose last field is false; errors are kept for
// missing names, an unresolved base, moved branches and git failures.
Result<ExactIntegration, IntegrationProofFailure> verify_exact_integration(const std::filesystem::path& repository,
                                                                           const std::string& source_branch,
                                                                           const std::string& base_branch,
                                                                           const std::string& source_commit) {
  using namespace integration_checks_detail;
  if (source_branch.empty() || base_branch.empty()) {
    return fail(proof_failure("Both the source and base branch names are required."));
  }
  const auto base_before = branch_tip(repository, base_branch);
  if (!base_before) return fail(proof_failure("The base branch could not be resolved.", base_branch));
  const auto source_before = branch_tip(repository, source_branch);
  // An absent source branch is accepted, because the ancestry test needs just source_commit, which
  // can outlive its branch.
  if (source_before && *source_before != source_commit) {
    return fail(proof_failure("The source branch changed after its integration was reviewed.",
                              fmt::format("{} is at {}, expected {}", source_branch, *source_before, source_commit)));
  }
  const auto ancestry =
      git::run_git_text(repository, {"merge-base", "--is-ancestor", "--end-of-options", source_commit, *base_before});
  // merge-base --is-ancestor exits with 0 for yes and 1 for no; anything else means that git could
  // not decide.
  if (!ancestry.success && ancestry.exit_code != 1) {
    return fail(proof_failure("The integration ancestry could not be checked.", ancestry.stderr_text));
  }
  // base_before holds a value here, so a base branch deleted in the meantime compares unequal as
  // well.
  if (branch_tip(repository, base_branch) != base_before) {
    return fail(proof_failure("The base branch moved while integration was being verified.", base_branch));
  }
  // Comparing the optionals covers three cases at once: absent both times passes, while absent
  // then present, or the reverse, fails like a changed id.
  if (branch_tip(repository, source_branch) != source_before) {
    return fail(proof_failure("The source branch appeared, disappeared, or moved while integration was being verified.",
                              source_branch));
  }
  return ExactIntegration{source_branch, base_branch, source_commit, ancestry.success};
}

// Both tips must equal the recorded commits before ancestry is asked, so the answer applies to the
// branches as they stood when read, not just to the recorded ids.
Result<void, std::string> verify_retained_branch_integration(const std::filesystem::path& repository,
                                                             const std::string& source_branch,
                                                             const std::string& expected_source_commit,
                                                             const std::string& target_branch,
                                                             const std::string& expected_target_commit) {
  using namespace integration_checks_detail;
  const auto source = branch_tip(repository, source_branch);
  if (!source) return fail(fmt::format("The retained source branch {} no longer exists.", source_branch));
  if (*source != expected_source_commit) {
    return fail(fmt::format("The retained source branch {} changed after integration.", source_branch));
  }
  const auto target = branch_tip(repository, target_branch);
  if (!target) return fail(fmt::format("The integration target branch {} no longer exists.", target_branch));
  if (*target != expected_target_commit) {
    return fail(fmt::format("The integration target branch {} changed before cleanup.", target_branch));
  }
  const auto ancestry = git::run_git_text(
      repository, {"merge-base", "--is-ancestor", "--end-of-options", expected_source_commit, expected_target_commit});
  // Without an exit code there is no verdict from git, which is reported separately from a commit
  // that is not contained.
  if (!ancestry.exit_code) {
    return fail(fmt::format("Could not verify the integrated commit ancestry: {}", ancestry.stderr_text));
  }
  if (*ancestry.exit_code != 0) {
    return fail(fmt::format("The exact source tip {} is not contained in {} at {}.", expected_source_commit,
                            target_branch, expected_target_commit));
  }
  return {};
}

// True means that the path is registered once, is not the main checkout and is on the expected
// branch. False means that neither the path nor the branch appears in the registry, so there is no
// registration left to clean up.
Result<bool, std::string> verify_cleanup_path_registration(const std::filesystem::path& repository,
                                                            const std::filesystem::path& cleanup_path,
                                                            const std::string& expected_branch) {
  QZ_TRY(auto entries, worktree::list_worktree_registry(repository));
  // Points into entries, which must stay alive and unchanged until the last use below.
  const git::WorktreeListEntry* found = nullptr;
  for (const auto& entry : entries) {
    if (!platform::paths_match_normalized(entry.path, cleanup_path.string())) continue;
    // The loop goes on after a match to catch this case; with two entries for one path there is no
    // telling which branch belongs to it.
    if (found != nullptr) return fail(std::string("Git reports the cleanup worktree path more than once."));
    found = &entry;
  }
  // The main checkout is refused even when its branch matches. A detached entry has no branch, so
  // it is unequal to the expected name and appears as None in the message.
  if (found != nullptr && (found->is_main || found->branch != expected_branch)) {
    const std::string branch = found->branch ? fmt::format("Some(\"{}\")", *found->branch) : std::string("None");
    return fail(fmt::format("Git associates the cleanup path with branch {} (main={}), not the expected isolated "
                            "branch {}.",
                            branch, found->is_main, expected_branch));
  }
  // Also runs when the path was not found; found is then null and each entry is compared. Cleanup
  // of a folder that is already unregistered is thus still refused while its branch is in use
  // elsewhere.
  for (const auto& entry : entries) {
    if (&entry != found && entry.branch == expected_branch) {
      return fail(std::string("The expected source branch is checked out at a different worktree path."));
    }
  }
  return found != nullptr;
}

}  // namespace qz::sessions
