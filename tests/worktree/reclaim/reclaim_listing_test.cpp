#include <gtest/gtest.h>

#include "support/scoped_temp_dir.hpp"
#include "worktree/reclaim/paths_match.hpp"
#include "worktree/reclaim/worktree_evaluation.hpp"
#include "worktree/reclaim/worktree_reclaim.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

TEST(PathsMatchNormalizedTest, SamePlaceOnDiskOrLooselyEqualText) {
  qz::testing::ScopedTempDir temp;
  fs::create_directories(temp.path() / "real" / "wt");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
  const std::string base = temp.path().string();
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {base + "/real/wt", base + "/link/wt", true},
      {base + "/real/wt/", base + "/real/x/../wt", true},
      {base + "/real/missing/deeper", base + "/link/missing/deeper", true},
      {base + "/real/wt", base + "/real/WT", false},  // both resolve: bytes decide
      // Neither resolves: separators and ASCII case are folded.
      {"relative\\Path", "relative/path", true},
      {"relative/a", "relative/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_match_normalized(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}

TEST(ReclaimListingTest, LargerFirstThenPathBytes) {
  std::vector<ReclaimableWorktree> records(4);
  records[0].worktree_path = "/w/b";
  records[0].estimated_bytes = 10;
  records[1].worktree_path = "/w/a";
  records[1].estimated_bytes = 10;
  records[2].worktree_path = "/w/Z";
  records[2].estimated_bytes = 10;
  records[3].worktree_path = "/w/small";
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
  EXPECT_EQ(session_project_paths(rows), (std::vector<std::string>{"/p/B", "/p/a", "/p/b"}));
}

}  // namespace
}  // namespace qz::worktree
