#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "git/changes/change_list.hpp"
#include "support/git_repo.hpp"

namespace qz::git {
namespace {

void run_proof_step(const testing::GitRepo& repo, const std::string& command) {
  ASSERT_EQ(std::system(("cd " + testing::shell_quote(repo.path().string()) + " && " + command).c_str()), 0) << command;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The tree "add -A" gives of the working tree, written by git alone.
std::string full_snapshot_tree(const testing::GitRepo& repo) {
  return trimmed(repo.git_output("read-tree --index-output=.git/full.index HEAD && GIT_INDEX_FILE=.git/full.index "
                                 "git add -A && GIT_INDEX_FILE=.git/full.index git write-tree"));
}

// The proof read with the list is the proof's own three ids: HEAD, the tree
// git writes of the index, and the tree of a full snapshot; staging moves the
// index's id, and an edit the working tree's.
TEST(ChangeListProof, IsHeadTheIndexTreeAndTheFullSnapshot) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.write("a.txt", "edited\n");
  repo.write("new.txt", "new\n");
  const auto first = load_git_changes(repo.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->proof.head_sha, trimmed(repo.git_output("rev-parse HEAD")));
  EXPECT_EQ(first->proof.index_tree_sha, trimmed(repo.git_output("write-tree")));
  EXPECT_EQ(first->proof.working_tree_sha,
            full_snapshot_tree(repo));

  repo.git("add new.txt");
  const auto staged = load_git_changes(repo.path());
  ASSERT_TRUE(staged.has_value());
  EXPECT_NE(staged->proof.index_tree_sha, first->proof.index_tree_sha);
  EXPECT_EQ(staged->proof.index_tree_sha, trimmed(repo.git_output("write-tree")));
  EXPECT_EQ(staged->proof.working_tree_sha, first->proof.working_tree_sha);
}

// A file rewritten with the same size and the same modification time right
// after a read is a new working tree: what an earlier listing found is not
// taken for it.
TEST(ChangeListProof, ASameSizeRewriteWithTheSameTimeIsSeen) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "1\n");
  run_proof_step(repo, "echo 2 > a.txt && touch -d 2001-01-01T00:00:00 a.txt");
  const auto before = load_git_changes(repo.path());
  ASSERT_TRUE(before.has_value());
  run_proof_step(repo, "echo 3 > a.txt && touch -d 2001-01-01T00:00:00 a.txt");
  const auto after = load_git_changes(repo.path());
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->proof.working_tree_sha, before->proof.working_tree_sha);
  EXPECT_EQ(trimmed(repo.git_output("cat-file -p " + after->proof.working_tree_sha + ":a.txt")), "3");
}

// Read after each of a run of edits, one at a time as an agent makes them,
// the working tree is always the one a full snapshot of that moment gives,
// whatever the reads before it kept: edits of listed and unlisted paths,
// new, deleted, moved, staged, reverted and newly ignored paths, a same-size
// rewrite with the same time right after a read, and a mode change.
TEST(ChangeListProof, EveryReadAfterAnEditIsAFreshSnapshot) {
  testing::GitRepo repo;
  run_proof_step(repo,
                 "printf '*.log\\n' > .gitignore && echo a > a.txt && echo b > b.txt && mkdir dir && "
                 "echo c > dir/c.txt && echo d > dir/d.txt && git add -A && git commit -q -m base");
  ASSERT_TRUE(load_git_changes(repo.path()).has_value());
  const char* const edits[] = {
      "echo A1 > a.txt",
      "echo A2 > a.txt",
      "echo A3 > a.txt && echo C > dir/c.txt",
      "echo u > untracked.txt",
      "rm b.txt",
      "mv dir/d.txt dir/moved.txt",
      "echo A4 > a.txt",
      "git add a.txt",
      "echo A4 > a.txt && echo A5 > a.txt",
      "echo A4 > a.txt",
      "rm untracked.txt",
      "echo l > x.log && git add -f x.log",
      "echo L > x.log",
      "echo t > t.tmp && sleep 0.1",  // read once settled: only the listing can tell it is gone
      "printf '*.tmp\\n' > .gitignore",
      "echo A6 > a.txt && touch -d 2001-01-01T00:00:00 a.txt",
      "echo A7 > a.txt && touch -d 2001-01-01T00:00:00 a.txt",
      "chmod +x dir/c.txt",
      "echo c > dir/c.txt",
  };
  for (const char* edit : edits) {
    run_proof_step(repo, edit);
    const auto changes = load_git_changes(repo.path());
    ASSERT_TRUE(changes.has_value()) << edit;
    EXPECT_EQ(changes->proof.working_tree_sha,
              full_snapshot_tree(repo))
        << edit;
  }
}

// When every file the last read took from the working tree changed again,
// the tree is written without git looking up the objects it names: each
// one must already be in the repository (looked for before the full
// snapshot writes its own), and the tree the full snapshot's.
TEST(ChangeListProof, AReadAfterEveryListedFileChangedNamesOnlyStoredObjects) {
  testing::GitRepo repo;
  run_proof_step(repo, "mkdir dir && echo a > a.txt && echo b > dir/b.txt && git add -A && git commit -q -m base");
  run_proof_step(repo, "echo a0 > a.txt && echo b0 > dir/b.txt");
  ASSERT_TRUE(load_git_changes(repo.path()).has_value());
  const char* const edits[] = {
      "echo a1 > a.txt && echo b1 > dir/b.txt",
      "echo a2 > a.txt && echo b2 > dir/b.txt",
      "echo a3 > a.txt && rm dir/b.txt",
  };
  for (const char* edit : edits) {
    run_proof_step(repo, edit);
    const auto changes = load_git_changes(repo.path());
    ASSERT_TRUE(changes.has_value()) << edit;
    EXPECT_EQ(repo.git_output("ls-tree -r --format='%(objectname)' " + changes->proof.working_tree_sha +
                              " | git cat-file --batch-check | grep missing; true"),
              "")
        << edit;
    EXPECT_EQ(changes->proof.working_tree_sha,
              full_snapshot_tree(repo))
        << edit;
  }
}

}  // namespace
}  // namespace qz::git
