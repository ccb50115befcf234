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

// The project's folder walked inside the checkout: a sub-folder project lands
// in the same sub-folder, a level missing there is named, a file where a
// folder should be is an escape.
TEST(SessionWorkspaceContainment, WalksTheProjectPrefixInsideTheCheckout) {
  qz::testing::GitRepo repo;
  repo.commit_file("packages/app/a.txt", "a\n", "base");
  repo.commit_file("packages/tool", "a file in the checkout\n", "tool");
  qz::testing::ScopedTempDir dir;
  const auto checkout = dir.path() / "wt";
  repo.git("worktree add -q -b session " + qz::testing::shell_quote(checkout.string()));
  const auto root = std::filesystem::canonical(checkout);
  EXPECT_THAT(check_isolated_checkout_containment(repo.path() / "packages" / "app", checkout),
              HasValue(root / "packages" / "app"));

  std::filesystem::create_directories(repo.path() / "local" / "deep");
  EXPECT_THAT(check_isolated_checkout_containment(repo.path() / "local" / "deep", checkout),
              HasError("Session workspace does not exist: " + (root / "local").string()));

  std::filesystem::remove(repo.path() / "packages" / "tool");
  std::filesystem::create_directories(repo.path() / "packages" / "tool");
  EXPECT_THAT(check_isolated_checkout_containment(repo.path() / "packages" / "tool", checkout),
              HasError("Session workspace escapes the isolated checkout"));
}

}  // namespace
}  // namespace qz::worktree
