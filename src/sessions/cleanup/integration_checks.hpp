#pragma once
// The read-only git proofs a clean-up stands on: that a session's exact
// source commit is contained in its base branch, and whether git still
// registers a worktree path. Neither changes anything. Blocking (git).

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::sessions {

// What the integration proof checked, and whether the commit is contained.
struct ExactIntegration {
  std::string source_branch;
  std::string base_branch;
  std::string source_commit;
  bool contained = false;
};

struct IntegrationProofFailure {
  std::string message;
  std::string detail;
};

// Reads the base branch's tip, tests `git merge-base --is-ancestor`, then
// reads both branches again, so that a branch moving during the proof fails
// it. The source branch may be gone (deleted after its integration); when it
// exists it must still point at the source commit. Failures: "Both the
// source and base branch names are required.", "The base branch could not
// be resolved.", "The source branch changed after its integration was
// reviewed.", "The integration ancestry could not be checked.", "The base
// branch moved while integration was being verified.", "The source branch
// appeared, disappeared, or moved while integration was being verified."
Result<ExactIntegration, IntegrationProofFailure> verify_exact_integration(const std::filesystem::path& repository,
                                                                           const std::string& source_branch,
                                                                           const std::string& base_branch,
                                                                           const std::string& source_commit);

// Just before an integrated session's checkout is cleaned up: the retained
// source branch and the integration target must be exactly where the
// integration left them, and the source tip must be contained in the target.
// Failures: "The retained source branch {b} no longer exists.", "The
// retained source branch {b} changed after integration.", "The integration
// target branch {b} no longer exists.", "The integration target branch {b}
// changed before cleanup.", "Could not verify the integrated commit
// ancestry: {error}", "The exact source tip {c} is not contained in {b} at
// {t}."
Result<void, std::string> verify_retained_branch_integration(const std::filesystem::path& repository,
                                                             const std::string& source_branch,
                                                             const std::string& expected_source_commit,
                                                             const std::string& target_branch,
                                                             const std::string& expected_target_commit);

// Whether git registers `cleanup_path` as a worktree, checked just before a
// checkout is cleaned up (paths compare by path identity). Refused: a path
// git lists twice ("Git reports the cleanup worktree path more than
// once."); a listed path that is the project's own checkout, detached, or on
// another branch ("Git associates the cleanup path with branch
// {None|Some("b")} (main={bool}), not the expected isolated branch {e}.");
// the expected branch checked out in any other worktree ("The expected
// source branch is checked out at a different worktree path."). A registry
// that cannot be read gives its error.
Result<bool, std::string> verify_cleanup_path_registration(const std::filesystem::path& repository,
                                                            const std::filesystem::path& cleanup_path,
                                                            const std::string& expected_branch);

}  // namespace qz::sessions
