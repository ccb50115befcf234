/*
 * Builds the policy text for an isolated worktree from what is on disk in the primary checkout and
 * in the worktree. Environment files found in the checkout are sorted into linked, independent and
 * absent by looking for the same path in the worktree, and node_modules is checked for sharing;
 * the text then reports both. Each test starts from a new repository with one worktree and adds
 * files or links before asking.
 */
#include "sessions/worktree_policy_text.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace qz::sessions {
namespace {

using Texts = std::vector<std::string>;

class WorktreePolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Git ignores these names, so the files that the tests write later stay untracked.
    repo_.write(".gitignore", ".env*\nnode_modules/\n");
    repo_.commit_file("a.txt", "a\n");
    worktree_ = dir_.path() / "wt";
    repo_.git("worktree add -q -b side " + testing::shell_quote(worktree_.string()));
  }
  testing::GitRepo repo_;
  testing::ScopedTempDir dir_;
  std::filesystem::path worktree_;
};

TEST_F(WorktreePolicy, PlainWorktreeGetsTheUnlinkedSentenceAndTheCheckoutBlock) {
  const std::string text = isolated_worktree_policy_text(repo_.path(), worktree_);
  EXPECT_TRUE(text.starts_with("Quillarbor isolated-worktree dependency policy:\n- This worktree does not currently "
                               "share node_modules with Current checkout."));
  EXPECT_EQ(text.find("environment files"), std::string::npos);
  EXPECT_NE(text.find("\n\nPrimary checkout: " + repo_.path().string() + "\n- This isolated worktree"),
            std::string::npos);
}

TEST_F(WorktreePolicy, EnvironmentFilesAreLinkedIndependentOrAbsent) {
  repo_.write(".env", "A=1\n");
  repo_.write("config/.env.local", "B=1\n");
  repo_.write("web/.env.test", "C=1\n");
  // This file and the folder .env.d on the next line start like environment files, but neither may
  // appear in the three lists.
  repo_.write(".envrc", "x\n");
  repo_.write(".env.d/inner", "x\n");
  std::filesystem::create_directories(repo_.path() / "node_modules");
  std::filesystem::create_directory_symlink(repo_.path() / "node_modules", worktree_ / "node_modules");
  // A link to the checkout's file makes it linked, because an edit here changes the original. The
  // copy made below has the same content but is a separate file, so it counts as independent.
  std::filesystem::create_symlink(repo_.path() / ".env", worktree_ / ".env");
  std::filesystem::create_directories(worktree_ / "config");
  std::filesystem::copy_file(repo_.path() / "config/.env.local", worktree_ / "config/.env.local");

  const auto files = classify_worktree_env_files(repo_.path(), worktree_);
  EXPECT_EQ(files.linked, Texts{".env"});
  EXPECT_EQ(files.independent, Texts{"config/.env.local"});
  EXPECT_EQ(files.absent, Texts{"web/.env.test"});
  EXPECT_TRUE(node_modules_shared_with_checkout(repo_.path(), worktree_));

  const std::string text = isolated_worktree_policy_text(repo_.path(), worktree_);
  EXPECT_NE(text.find("- Quillarbor linked this worktree's node_modules"), std::string::npos);
  EXPECT_NE(text.find("\n\nQuillarbor isolated-worktree environment files:\n- Linked to the primary checkout "
                      "(shared file identity \u2014 treat as read-only; edits here change the primary checkout's "
                      "file): .env. If"),
            std::string::npos);
  EXPECT_NE(text.find("(not shared with the primary checkout): config/.env.local\n- Present ONLY in the primary "
                      "checkout and absent here: web/.env.test. If"),
            std::string::npos);
}

TEST_F(WorktreePolicy, AtMostThirtyTwoEnvironmentFilesInByteOrder) {
  // Writes 40 files, .env.10 to .env.49. The limit keeps the first 32, which end at .env.41.
  // Two-digit numbers make byte order and number order agree.
  for (int i = 10; i < 50; ++i) repo_.write(".env." + std::to_string(i), "x\n");
  const auto files = classify_worktree_env_files(repo_.path(), worktree_);
  ASSERT_EQ(files.absent.size(), 32U);
  EXPECT_EQ(files.absent.front(), ".env.10");
  EXPECT_EQ(files.absent.back(), ".env.41");
}

}  // namespace
}  // namespace qz::sessions
