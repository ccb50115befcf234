#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "git/paths/checkout_git_file.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

// git's absolute form of a git file's path resolves a link at the name as
// well. The core's locators name the git folder's own entry instead, in the
// main checkout and in a linked worktree, so what the core reads there, or
// locks or removes beside it, never lands on a file a link names elsewhere.
TEST(GitFolderEntry, ALinkAtTheNameIsNamedNotFollowed) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  testing::ScopedTempDir holder;
  const auto worktree = holder.path() / "side";
  repo.git("worktree add -q -b side " + testing::shell_quote(worktree.string()));
  testing::ScopedTempDir outside;
  for (const auto& checkout : {repo.path(), worktree}) {
    SCOPED_TRACE(checkout.string());
    const std::filesystem::path git_dir =
        std::filesystem::canonical(git_stdout_trimmed(checkout, {"rev-parse", "--absolute-git-dir"}).value());
    const auto elsewhere = outside.path() / checkout.filename();
    std::filesystem::create_directory(elsewhere);
    std::filesystem::rename(git_dir / "index", elsewhere / "index");
    std::filesystem::create_symlink(elsewhere / "index", git_dir / "index");
    qz::testing::write_text_file(elsewhere / "MERGE_HEAD", "x\n");
    std::filesystem::create_symlink(elsewhere / "MERGE_HEAD", git_dir / "MERGE_HEAD");

    EXPECT_EQ(locate_checkout_git_file(checkout, "index").value(), git_dir / "index");
    EXPECT_EQ(locate_checkout_git_file(checkout, "MERGE_HEAD").value(), git_dir / "MERGE_HEAD");
    EXPECT_EQ(discover_work_tree(checkout).value().index_file, git_dir / "index");
  }
}

}  // namespace
}  // namespace qz::git
