/*
 * Fixes the order of two reclaim listings, worktrees by size and project paths by name, both
 * comparing paths as raw bytes so that capitals precede small letters.
 */
#include <gtest/gtest.h>

#include "worktree/reclaim/worktree_evaluation.hpp"
#include "worktree/reclaim/worktree_reclaim.hpp"

namespace qz::worktree {
namespace {

TEST(ReclaimListingTest, LargerFirstThenPathBytes) {
  std::vector<ReclaimableWorktree> records(4);
  records[0].worktree_path = "/w/b";
  records[0].estimated_bytes = 10;
  records[1].worktree_path = "/w/a";
  records[1].estimated_bytes = 10;
  records[2].worktree_path = "/w/Z";
  records[2].estimated_bytes = 10;
  records[3].worktree_path = "/w/small";
  // The 99 bytes put this last record first; the three with 10 bytes fall back to their paths.
  records[3].estimated_bytes = 99;
  sort_reclaimable_worktrees(records);
  std::vector<std::string> order;
  for (const auto& record : records) order.push_back(record.worktree_path);
  EXPECT_EQ(order, (std::vector<std::string>{"/w/small", "/w/Z", "/w/a", "/w/b"}));
}

TEST(ReclaimListingTest, ProjectsOfEverySessionRowOnceInByteOrder) {
  std::vector<storage::PersistedSession> rows(4);
  rows[0].project_path = "/p/b";
  rows[1].project_path = "/p/B";
  rows[2].project_path = "/p/b";
  rows[3].project_path = "/p/a";
  // "/p/b" is in two rows but is listed once.
  EXPECT_EQ(session_project_paths(rows), (std::vector<std::string>{"/p/B", "/p/a", "/p/b"}));
}

}  // namespace
}  // namespace qz::worktree
