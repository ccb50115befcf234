/*
 * Reads a checkout's branch and commit with two git commands, stopping at the first that fails,
 * and words the failure for a worker or a staging checkout. It also builds the message for a
 * staged run that could not be applied.
 */
#include "git/worktrees/fleet_checkout_identity.hpp"

#include "git/runner/git_wrappers.hpp"

namespace qz::git {

Result<FleetCheckoutIdentity, std::string> read_fleet_checkout_identity(const std::filesystem::path& checkout,
                                                                       FleetCheckout which) {
  const bool worker = which == FleetCheckout::kWorker;
  // symbolic-ref fails when HEAD holds a commit directly, which is how a detached checkout is
  // noticed.
  auto branch = git_stdout_trimmed(checkout, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!branch) {
    return fail(std::string(worker ? "Fleet worker checkout is detached or unavailable."
                                   : "Fleet staging checkout is detached or unavailable."));
  }
  // A new branch without commits passes the step above and fails here.
  auto head = git_stdout_trimmed(checkout, {"rev-parse", "--verify", "HEAD^{commit}"});
  if (!head) {
    return fail(std::string(worker ? "Could not resolve the Fleet worker HEAD."
                                   : "Could not resolve the Fleet staging checkout HEAD."));
  }
  return FleetCheckoutIdentity{std::move(*branch), std::move(*head)};
}

std::string fleet_apply_staged_run_error(std::string_view detail) {
  return "Fleet could not apply the verified staged run: " + std::string(detail);
}

}  // namespace qz::git
