#include "worktree/create/checkout_containment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;

// A new worktree's session workspace: the contained folder when the
// containment check proves one; a project at its repository's top falls
// back to the worktree itself, a sub-folder project keeps the refusal.
TEST(SessionWorkspaceContainment, FallsBackToTheWorktreeOnlyForAProjectAtTheTop) {
  qz::testing::GitRepo repo;
  repo.commit_file("packages/app/a.txt", "a\n", "base");
  qz::testing::ScopedTempDir dir;
  const auto checkout = dir.path() / "wt";
  repo.git("worktree add -q -b session " + qz::testing::shell_quote(checkout.string()));
  const auto root = std::filesystem::canonical(checkout);
  EXPECT_THAT(validate_session_workspace(repo.path() / "packages" / "app", checkout),
              HasValue(root / "packages" / "app"));

  // A checkout of another repository fails the check.
  qz::testing::GitRepo other;
  other.commit_file("packages/app/a.txt", "a\n", "base");
  EXPECT_THAT(validate_session_workspace(other.path(), checkout), HasValue(checkout));
  EXPECT_THAT(validate_session_workspace(other.path() / "packages" / "app", checkout),
              HasError("Isolated checkout belongs to a different Git repository"));

  std::filesystem::create_directories(repo.path() / "local" / "deep");
  EXPECT_THAT(validate_session_workspace(repo.path() / "local" / "deep", checkout),
              HasError("Session workspace does not exist: " + (root / "local").string()));
}

}  // namespace
}  // namespace qz::worktree
