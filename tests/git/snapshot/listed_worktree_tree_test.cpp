/*
 * Checks that the tree written from a worktree status listing equals the one a full snapshot
 * gives. Each parameterised case commits a small base, disturbs it with a shell snippet, and
 * compares the listed tree with two references: plain git working through a private index, and
 * write_head_tree_index. A last test leaves a merge conflict in the index, where the listing gives
 * no tree but the full snapshot still does.
 */
#include "git/snapshot/listed_worktree_tree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "git/snapshot/head_tree_index.hpp"
#include "support/git_repo.hpp"

namespace qz::git {
namespace {

void run_listed_case(const testing::GitRepo& repo, const std::string& command) {
  ASSERT_EQ(std::system(("cd " + testing::shell_quote(repo.path().string()) + " && " + command).c_str()), 0) << command;
}

// What a private index read from HEAD and given "add -A" writes, by plain git.
std::string full_snapshot_tree(const testing::GitRepo& repo) {
  // Inside .git the private index stays out of what "add -A" picks up, and on the same filesystem
  // as the real index, which read-tree needs to rename its output into place.
  const std::string index = (repo.path() / ".git" / "full-snapshot.index").string();
  std::string tree = repo.git_output("read-tree --index-output=" + index + " HEAD && GIT_INDEX_FILE=" + index +
                                     " git add -A && GIT_INDEX_FILE=" + index + " git write-tree");
  std::filesystem::remove(index);
  while (!tree.empty() && (tree.back() == '\n' || tree.back() == ' ')) tree.pop_back();
  return tree;
}

// An empty result can come from discovery, from the status listing or from the tree writer itself.
std::optional<std::string> listed_tree(const testing::GitRepo& repo) {
  const auto layout = discover_work_tree(repo.path());
  if (!layout) return std::nullopt;
  const auto status = list_worktree_status(repo.path());
  if (!status) return std::nullopt;
  return write_listed_worktree_tree(*layout, *status);
}

struct ListedCase {
  const char* name;
  const char* changes;  // shell, run in the repository after the first commit
};

class ListedWorktreeTree : public ::testing::TestWithParam<ListedCase> {};

// The tree from the status listing is the tree of a full snapshot, whatever
// the index holds: staged, unstaged, untracked, ignored and renamed paths.
TEST_P(ListedWorktreeTree, IsTheFullSnapshotsTree) {
  testing::GitRepo repo;
  repo.write(".gitignore", "*.log\nbuild/\n");
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.write("dir/c.txt", "c\n");
  repo.write("dir/deep/d.txt", "d\n");
  repo.git("add -A");
  repo.git("commit -q -m base");
  run_listed_case(repo, GetParam().changes);

  const auto listed = listed_tree(repo);
  ASSERT_TRUE(listed.has_value()) << GetParam().name;
  EXPECT_EQ(*listed, full_snapshot_tree(repo)) << GetParam().name;
  // Both sides are optionals, so an empty result from write_head_tree_index fails here too.
  EXPECT_EQ(write_head_tree_index(repo.path(), {"add", "-A"}), listed) << GetParam().name;
}

// The expected tree starts from HEAD, not from the index. In "ignored", x.log was forced into the
// index but is not in HEAD, so "add -A" skips it and the tree must lack it; in "staged then
// deleted", b.txt left the index but still lies on disk, so the tree must keep it.
INSTANTIATE_TEST_SUITE_P(
    Changes, ListedWorktreeTree,
    ::testing::Values(
        ListedCase{"clean", "true"},
        ListedCase{"edits",
                   "echo A > a.txt && rm b.txt && chmod +x dir/c.txt && mkdir -p new/x && echo n > new/x/n.txt"},
        ListedCase{"staged then edited", "echo s > s.txt && git add s.txt && echo S > s.txt && echo A > a.txt && "
                                         "git add a.txt && echo a > a.txt"},
        ListedCase{"staged then deleted", "echo s > s.txt && git add s.txt && rm s.txt && git rm -q --cached b.txt"},
        ListedCase{"ignored", "echo l > x.log && git add -f x.log && mkdir build && echo o > build/o.txt && "
                              "echo i > i.log && echo k > dir/k.txt && git add -f dir/k.txt && "
                              "printf 'dir/k.txt\\n' >> .gitignore"},
        ListedCase{"renamed", "git mv a.txt moved.txt && git mv dir/deep dir/other && echo r > b.txt"},
        ListedCase{"intent to add", "echo t > t.txt && git add -N t.txt"},
        ListedCase{"file becomes folder", "rm a.txt && mkdir a.txt && echo f > a.txt/f.txt && rm -r dir/deep && "
                                          "echo d > dir/deep"},
        ListedCase{"spaces and quotes", "echo q > 'with space.txt' && echo u > \"$(printf 'uni\\303\\251.txt')\" && "
                                        "git add 'with space.txt'"}),
    [](const ::testing::TestParamInfo<ListedCase>& info) {
      std::string name = info.param.name;
      // GoogleTest accepts just letters, digits and underscores here, so "staged then edited"
      // becomes "staged_then_edited".
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Unmerged entries are left to the full snapshot.
TEST(ListedWorktreeTreeCover, UnmergedEntriesAreNotCovered) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "base\n");
  repo.git("branch other");
  repo.commit_file("a.txt", "main\n");
  repo.git("switch -q other");
  repo.commit_file("a.txt", "other\n");
  repo.git("switch -q main");
  (void)repo.git_output("merge -q other");
  // Both branches rewrote the one line of a.txt, so the merge stopped and left that path unmerged.
  EXPECT_EQ(listed_tree(repo), std::nullopt);
  EXPECT_TRUE(write_head_tree_index(repo.path(), {"add", "-A"}).has_value());
}

}  // namespace
}  // namespace qz::git
