#include "worktree/disk/cleanup_measurement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/result_matchers.hpp"
#include "worktree/disk/disk_space.hpp"
#include "worktree/create/isolated_worktree.hpp"
#include "worktree/managed_repo_fixture.hpp"
#include "worktree/proof/cleanup_proof.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

class CleanupMeasurementTest : public testing::ManagedRepoTest {
 protected:
  // A fresh worktree of the project on `branch`, as the session would have left it.
  CleanupCandidate candidate(const std::string& branch) {
    auto made = create_isolated_worktree(project(), branch, std::nullopt);
    EXPECT_TRUE(made.has_value());
    return CleanupCandidate{"s-" + branch, branch, project().string(), made.has_value() ? made->path : "", branch, 0};
  }
};

// The checkout must still be the clean, integrated, managed worktree on the
// previewed branch; each way it can change has its own sentence.
TEST_F(CleanupMeasurementTest, EveryChangeSincePreviewHasItsOwnReason) {
  qz::testing::GitRepo stranger;
  stranger.commit_file("x", "x\n", "other repository");
  const struct {
    std::string branch;
    std::function<void(CleanupCandidate&)> change;
    std::string expected;  // empty: passes
  } cases[] = {
      {"untouched", [](CleanupCandidate&) {}, ""},
      {"detached", [&](CleanupCandidate& c) { repo_.git("-C " + qz::testing::shell_quote(c.worktree_path) +
                                                        " checkout -q --detach"); },
       "The checkout branch changed after the cleanup preview"},
      {"edited", [](CleanupCandidate& c) { std::ofstream(fs::path(c.worktree_path) / "README.md") << "edited\n"; },
       "The checkout now has uncommitted work"},
      {"ahead", [&](CleanupCandidate& c) {
         std::ofstream(fs::path(c.worktree_path) / "new.txt") << "new\n";
         repo_.git("-C " + qz::testing::shell_quote(c.worktree_path) + " add new.txt");
         repo_.git("-C " + qz::testing::shell_quote(c.worktree_path) + " commit -q -m ahead");
       },
       "The branch now has commits that are not integrated"},
      {"foreign", [&](CleanupCandidate& c) { c.project_path = stranger.path().string(); },
       "Fleet worker workspace belongs to a different Git repository."},
      {"renamed", [](CleanupCandidate& c) { c.branch = "Renamed"; },
       "The checkout branch changed after the cleanup preview"},
      // The clean-up chooses these checkouts itself: one whose cleanup-safety
      // proof is gone is no longer shown to be one this app made and kept.
      {"unproven", [](CleanupCandidate& c) {
         auto git_dir = resolve_managed_checkout_git_dir(c.worktree_path);
         ASSERT_TRUE(git_dir.has_value());
         fs::remove(*git_dir / kCleanupProofTag);
       },
       "The checkout can no longer be verified safely"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    auto checkout = candidate(c.branch);
    c.change(checkout);
    if (c.expected.empty()) {
      EXPECT_THAT(verify_cleanup_checkout(checkout), qz::testing::IsOk());
    } else {
      EXPECT_THAT(verify_cleanup_checkout(checkout), qz::testing::HasError(c.expected));
    }
  }
}

// Only verified checkouts are measured; their size is the walk's total.
TEST_F(CleanupMeasurementTest, MeasuresOnlyVerifiedCheckouts) {
  auto kept = candidate("kept");
  auto dirty = candidate("dirty");
  std::ofstream(fs::path(dirty.worktree_path) / "README.md") << "edited\n";
  const auto measured = measure_cleanup_candidates({kept, dirty});
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].session_id, "s-kept");
  EXPECT_EQ(measured[0].estimated_bytes, *directory_tree_bytes(kept.worktree_path));
}

}  // namespace
}  // namespace qz::worktree
