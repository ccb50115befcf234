/*
 * Tests write_merge_tree, which merges two commits into a tree id without moving a branch or
 * touching the checkout. The fixture builds diverged branches in a sha1 or sha256 repository. The
 * tests send the same merge through the default git and through a wrapper script that rejects
 * --write-tree, and expect equal answers. The first two tests also compare the repository state
 * before and after, and count scratch entries below a TMPDIR that belongs to the fixture.
 */
#include "git/merge/merge_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

using testing::HasValue;

// "main" and "feature" both change the base; `overlap` makes them touch
// the same line of one file.
class MergeTree : public ::testing::TestWithParam<std::string> {
 protected:
  MergeTree() {
    repo_.commit_file("shared.txt", "one\n", "base");
    repo_.git("switch -q -c feature");
    repo_.commit_file("feature.txt", "f\n", "feature");
    repo_.git("switch -q main");
    repo_.commit_file("main.txt", "m\n", "main");
  }
  std::string rev(const std::string& what) const { return git_stdout_trimmed(repo_.path(), {"rev-parse", what}).value(); }
  // Both sides replace the only base line, "one", with different text, so git cannot combine them.
  // Ends on main, as it began.
  void overlap() {
    repo_.git("switch -q feature");
    repo_.commit_file("shared.txt", "feature side\n", "feature edits");
    repo_.git("switch -q main");
    repo_.commit_file("shared.txt", "main side\n", "main edits");
  }
  // A git that refuses "--write-tree" as an older one would, and passes
  // everything else to the real git.
  std::filesystem::path legacy_git() const {
    // The real git's path is written into the script. The stream is a temporary, so the file is
    // closed and complete before chmod makes it executable. Exit 129 is git's own code for a usage
    // error.
    const std::string real = qz::testing::GitRepo::which_git();
    const auto script = wrapper_dir_.path() / "git";
    std::ofstream(script) << "#!/bin/sh\n"
                             "for a in \"$@\"; do\n"
                             "  if [ \"$a\" = --write-tree ]; then echo \"error: unknown option 'write-tree'\" >&2; "
                             "exit 129; fi\n"
                             "done\n"
                             "exec "
                          << real << " \"$@\"\n";
    ::chmod(script.c_str(), 0700);
    return script;
  }
  // Joins the uncommitted changes with both tips, so one string comparison catches a dirtied
  // checkout as well as a moved branch.
  std::string status() const { return repo_.git_output("status --porcelain") + rev("HEAD") + rev("feature"); }
  // What the legacy merges left in the private temporary folder.
  std::size_t scratch_left() const {
    // The search is recursive because the private folder itself may stay behind; only entries with
    // this prefix have to be gone.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path())) {
      count += entry.path().filename().string().starts_with("quillarbor-merge-") ? 1 : 0;
    }
    return count;
  }

  qz::testing::GitRepo repo_{GetParam()};
  qz::testing::ScopedTempDir wrapper_dir_;
  qz::testing::ScopedTempDir temp_;
  // Must stay declared after temp_: members are initialised in declaration order, and this one
  // reads temp_.path().
  qz::testing::ScopedEnv temp_env_{"TMPDIR", temp_.path().string()};
};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, MergeTree, ::testing::Values("sha1", "sha256"));

TEST_P(MergeTree, TheLegacyFallbackYieldsTheSameTreeAndTouchesNothing) {
  const std::string before = status();
  auto modern = write_merge_tree(repo_.path(), {.source = rev("feature"), .destination = rev("main")});
  ASSERT_TRUE(modern.has_value()) << modern.error().message;
  EXPECT_EQ(modern->size(), GetParam() == "sha1" ? 40u : 64u);
  EXPECT_THAT(write_merge_tree(repo_.path(),
                               {.source = rev("feature"), .destination = rev("main"), .program = legacy_git()}),
              HasValue(*modern));
  EXPECT_EQ(status(), before);
  EXPECT_FALSE(std::filesystem::is_empty(temp_.path()));  // the merge ran under the private folder there
  EXPECT_EQ(scratch_left(), 0u);
}

TEST_P(MergeTree, OverlapsAreConflictsNamingTheirPathsOnBothPaths) {
  overlap();
  // Taken after overlap(), which itself commits to both branches.
  const std::string before = status();
  // The empty optional leaves the default git in use, the second value selects the wrapper.
  for (const auto& program : {std::optional<std::filesystem::path>(), std::optional(legacy_git())}) {
    auto refused =
        write_merge_tree(repo_.path(), {.source = rev("feature"), .destination = rev("main"), .program = program});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, GitOpErrorKind::kMergeConflict);
    EXPECT_EQ(refused.error().files, std::vector<std::string>{"shared.txt"});
  }
  EXPECT_EQ(status(), before);
  EXPECT_EQ(scratch_left(), 0u);
}

TEST_P(MergeTree, AnUnknownCommitIsRefusedWithoutAMergeBase) {
  // Has the right length and valid hex digits, so it is refused for naming no commit and not for
  // its shape.
  const std::string missing(GetParam() == "sha1" ? 40 : 64, 'e');
  auto refused = write_merge_tree(repo_.path(), {.source = missing, .destination = rev("main"), .program = legacy_git()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Git could not identify the immutable merge base. No branch was changed.");
}

}  // namespace
}  // namespace qz::git
