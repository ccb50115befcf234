#include "sessions/cleanup/integration_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sessions/cleanup/cleanup_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

class IntegrationChecksTest : public testing::CleanupFixture {
 protected:
  IntegrationChecksTest() {
    repo_.git("branch qz/feature");
    repo_.git("checkout -q qz/feature");
    repo_.commit_file("feature.txt", "f\n");
    repo_.git("checkout -q main");
    repo_.git("merge -q --no-ff -m merge qz/feature");
    source_ = rev("qz/feature");
    target_ = rev("main");
  }

  Result<void, std::string> verify() {
    return verify_retained_branch_integration(project(), "qz/feature", source_, "main", target_);
  }

  std::string source_;
  std::string target_;
};

// The retained branch and the target must be exactly where the integration left them.
TEST_F(IntegrationChecksTest, RetainedBranchProof) {
  EXPECT_THAT(verify(), IsOk());

  repo_.git("branch -f qz/feature main");
  EXPECT_THAT(verify(), HasError("The retained source branch qz/feature changed after integration."));
  repo_.git("branch -D qz/feature");
  EXPECT_THAT(verify(), HasError("The retained source branch qz/feature no longer exists."));
  repo_.git("branch qz/feature " + source_);

  repo_.commit_file("later.txt", "l\n");
  EXPECT_THAT(verify(), HasError("The integration target branch main changed before cleanup."));
  target_ = rev("main");
  EXPECT_THAT(verify(), IsOk());
}

// A source tip that is not an ancestor of the target commit is refused with both commits.
TEST_F(IntegrationChecksTest, SourceNotContainedInTarget) {
  repo_.git("checkout -q qz/feature");
  repo_.commit_file("more.txt", "m\n");
  repo_.git("checkout -q main");
  source_ = rev("qz/feature");
  EXPECT_THAT(verify(), HasError("The exact source tip " + source_ + " is not contained in main at " + target_ + "."));
}

// The registration check finds a worktree once, on its branch.
TEST_F(IntegrationChecksTest, WorktreeRegistration) {
  const auto worktree = add_worktree("qz/other");
  EXPECT_THAT(check_worktree_registration(project(), worktree, "qz/other"), ::qz::testing::HasValue(true));
  EXPECT_THAT(check_worktree_registration(project(), root() / "none", "qz/other"), ::qz::testing::HasValue(false));
  EXPECT_THAT(check_worktree_registration(project(), worktree, "qz/feature"),
              HasError("Git associates the cleanup path with branch qz/other, not qz/feature."));
}

}  // namespace
}  // namespace qz::sessions
