#include "git/snapshot/head_tree_index.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"

namespace qz::git {
namespace {

void sh_in(const testing::GitRepo& repo, const std::string& command) {
  ASSERT_EQ(std::system(("cd " + testing::shell_quote(repo.path().string()) + " && " + command).c_str()), 0) << command;
}

// An edit that git can tell only by content (same size, same time as the
// index that records the file) is in every snapshot: the first, seeded from
// a copy of the live index, and the later ones, seeded from the copy git
// checked.
TEST(HeadTreeIndex, AnEditOnlyTheContentShowsIsInEverySnapshot) {
  testing::GitRepo repo;
  repo.git("config core.trustctime false");
  repo.write("a.txt", "1\n");
  sh_in(repo, "touch -d 2000-01-01T00:00:00 a.txt && git add a.txt && git commit -q -m one");
  sh_in(repo, "touch -d 2000-01-01T00:00:00 .git/index");
  repo.write("a.txt", "2\n");
  sh_in(repo, "touch -d 2000-01-01T00:00:00 a.txt");
  const auto committed = git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD^{tree}"});

  for (int snapshot = 0; snapshot < 3; ++snapshot) {
    const auto tree = write_head_tree_index(repo.path(), {"add", "-A"});
    ASSERT_TRUE(tree.has_value());
    EXPECT_NE(tree, committed) << "snapshot " << snapshot;
    EXPECT_EQ(git_stdout_trimmed(repo.path(), {"cat-file", "-p", *tree + ":a.txt"}), "2") << "snapshot " << snapshot;
  }
}

}  // namespace
}  // namespace qz::git
