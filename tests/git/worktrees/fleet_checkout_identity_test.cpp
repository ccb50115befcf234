/*
 * Reads the branch and HEAD of real temporary repositories and checks that each way of failing
 * gives its own text, worded for the worker or the staging checkout.
 */
#include "git/worktrees/fleet_checkout_identity.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using ::qz::testing::HasError;

TEST(FleetCheckoutIdentity, BranchThenHead) {
  // Before the first commit the branch already has a name but HEAD points at no commit, so the
  // branch step passes and the HEAD step fails.
  testing::GitRepo unborn;
  EXPECT_THAT(read_fleet_checkout_identity(unborn.path(), FleetCheckout::kWorker),
              HasError("Could not resolve the Fleet worker HEAD."));
  EXPECT_THAT(read_fleet_checkout_identity(unborn.path(), FleetCheckout::kStaging),
              HasError("Could not resolve the Fleet staging checkout HEAD."));

  testing::GitRepo repo;
  repo.commit_file("a.txt", "1\n");
  auto identity = read_fleet_checkout_identity(repo.path(), FleetCheckout::kStaging);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->branch, "main");
  EXPECT_EQ(identity->head.size(), 40u);

  // HEAD still resolves to the commit here, so this error can come only from the branch step.
  repo.git("checkout -q --detach");
  EXPECT_THAT(read_fleet_checkout_identity(repo.path(), FleetCheckout::kStaging),
              HasError("Fleet staging checkout is detached or unavailable."));
  testing::ScopedTempDir plain;
  EXPECT_THAT(read_fleet_checkout_identity(plain.path(), FleetCheckout::kWorker),
              HasError("Fleet worker checkout is detached or unavailable."));
  EXPECT_EQ(fleet_apply_staged_run_error("merge failed"),
            "Fleet could not apply the verified staged run: merge failed");
}

}  // namespace
}  // namespace qz::git
