#include "sessions/cleanup/integration_checks.hpp"

#include <fmt/format.h>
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

// The registration check finds the clean-up path once, on the expected
// branch, and refuses the project's own checkout, a detached or foreign
// branch there, and the expected branch checked out somewhere else.
TEST_F(IntegrationChecksTest, CleanupPathRegistration) {
  const auto other = add_worktree("qz/other");
  const auto detached = add_worktree("qz/loose");
  CleanupFixture::git_out(detached, "checkout -q --detach");
  const auto gone = root() / "none";
  const auto wrong = [](const std::string& branch, bool main, const std::string& expected) {
    return fmt::format(
        "Git associates the cleanup path with branch {} (main={}), not the expected isolated branch {}.", branch, main,
        expected);
  };
  struct Case {
    std::filesystem::path path;
    std::string branch;
    std::optional<bool> registered;  // else refused with `refusal`
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {other, "qz/other", true, ""},
      {other.string() + "/./", "qz/other", true, ""},  // another spelling of the same place
      {gone, "qz/unused", false, ""},
      {gone, "qz/other", std::nullopt, "The expected source branch is checked out at a different worktree path."},
      {other, "qz/feature", std::nullopt, wrong("Some(\"qz/other\")", false, "qz/feature")},
      {detached, "qz/loose", std::nullopt, wrong("None", false, "qz/loose")},
      {project(), "main", std::nullopt, wrong("Some(\"main\")", true, "main")},
      {other, "qz/Other", std::nullopt, wrong("Some(\"qz/other\")", false, "qz/Other")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + c.branch);
    const auto checked = verify_cleanup_path_registration(project(), c.path, c.branch);
    if (c.registered) {
      EXPECT_THAT(checked, ::qz::testing::HasValue(*c.registered));
    } else {
      EXPECT_THAT(checked, HasError(c.refusal));
    }
  }
  EXPECT_FALSE(verify_cleanup_path_registration(home_.path(), gone, "qz/other").has_value());
}

}  // namespace
}  // namespace qz::sessions
