/*
 * Checks the disk-space helpers and the path helpers that cleanup relies on. The first tests fix
 * the machine-readable low-space message and the rules that turn a failed git command's output
 * into that message. The others work on real temporary folders, symlinks and repositories, because
 * sizes, link ownership and the common Git folder depend on what the filesystem and git report.
 */
#include "worktree/disk/disk_space.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/worktrees/checkout_location.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "worktree/disk/cleanup_paths.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasValue;
namespace fs = std::filesystem;

// The message is a fixed prefix followed by JSON, compared as a whole. The minimum is written out
// as 5368709120 bytes, which is 5 * 1024^3.
TEST(DiskSpaceTest, LowDiskSpaceMessageIsExact) {
  EXPECT_EQ(low_disk_space_error("/w/x", "worktree", 1024, kMinimumDestinationBytes, std::string("  /w/old  ")),
            "lowDiskSpace:{\"destinationPath\":\"/w/x\",\"availableBytes\":1024,\"requiredBytes\":5368709120,"
            "\"hasEnoughSpace\":false,\"isolation\":\"worktree\",\"reattachWorktreePath\":\"/w/old\"}");
  // The reattach path is trimmed first, so a single space counts as no path and its key is left
  // out instead of being written as null or empty.
  EXPECT_EQ(low_disk_space_error("/p", "shared", 0, 1, std::string(" ")),
            "lowDiskSpace:{\"destinationPath\":\"/p\",\"availableBytes\":0,\"requiredBytes\":1,"
            "\"hasEnoughSpace\":false,\"isolation\":\"shared\"}");
}

// The samples mix upper and lower case because matching ignores it, and an empty text is not a
// full disk.
TEST(DiskSpaceTest, DiskFullMessages) {
  struct Case {
    std::string text;
    bool full;
  } cases[] = {
      {"fatal: could not write: No space left on device", true},
      {"ENOSPC while writing", true},
      {"OS Error 28", true},
      {"error 1123", true},  // a substring match, as documented
      {"Permission denied", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_disk_full_message(c.text), c.full);
  }
  // Three outcomes: unrelated text gives no low-space error, an error already known is passed on
  // unchanged whatever the text says, and otherwise disk-full text builds a new message for the
  // destination.
  EXPECT_EQ(low_disk_error_after_failed_add(std::nullopt, "Permission denied", "/tmp"), std::nullopt);
  EXPECT_EQ(low_disk_error_after_failed_add(std::string("known"), "anything", "/tmp"), "known");
  const auto reported = low_disk_error_after_failed_add(std::nullopt, "no space left on device", "/tmp/new/wt");
  ASSERT_TRUE(reported);
  EXPECT_THAT(*reported, ::testing::StartsWith("lowDiskSpace:{\"destinationPath\":\"/tmp/new/wt\""));
  EXPECT_THAT(*reported, ::testing::Not(::testing::HasSubstr("reattachWorktreePath")));
  // The same kind of failure while reattaching also names the checkout, so the message carries the
  // reattach path that a plain failed add leaves out.
  EXPECT_THAT(*reattach_low_disk_error(std::nullopt, "disk full", "/tmp/wt"),
              ::testing::HasSubstr("\"reattachWorktreePath\":\"/tmp/wt\""));
}

TEST(DiskSpaceTest, AdmissionAndMeasurement) {
  qz::testing::ScopedTempDir dir;
  EXPECT_EQ(admit_session_disk_space(dir.path(), "copy").error(), "isolation must be either `shared` or `worktree`");
  // Neither folder exists, and a figure is still expected, since a destination may be asked about
  // before it is created.
  EXPECT_TRUE(available_disk_space(dir.path() / "not" / "yet").has_value());
  qz::testing::write_text_file(dir.path() / "a" / "one", std::string(100, 'x'));
  qz::testing::write_text_file(dir.path() / "a" / "b" / "two", std::string(20, 'y'));
  fs::create_symlink("/usr", dir.path() / "a" / "link");  // counted by its own size, never followed
  // The files hold 100 + 20 bytes and the link adds 4, the length of its target text "/usr". The
  // two folders add nothing of their own.
  EXPECT_THAT(directory_tree_bytes(dir.path() / "a"), HasValue(std::uint64_t{120 + 4}));
  const auto gone = directory_tree_bytes(dir.path() / "gone");
  ASSERT_FALSE(gone.has_value());
  EXPECT_THAT(gone.error(), ::testing::StartsWith("Could not inspect " + (dir.path() / "gone").string() + ": "));
}

// A shared env file must be a link in the workspace that points at the project's file at the same
// relative path, and its name must qualify: the .envrc link has the right shape and is still
// refused.
TEST(CleanupPathsTest, OwnedEnvLinks) {
  qz::testing::ScopedTempDir dir;
  const auto project = dir.path() / "project";
  const auto workspace = dir.path() / "workspace";
  qz::testing::write_text_file(project / ".env.local");
  qz::testing::write_text_file(project / "sub" / ".env");
  qz::testing::write_text_file(project / ".envrc");
  fs::create_directories(workspace / "sub");
  fs::create_symlink(project / ".env.local", workspace / ".env.local");
  fs::create_symlink(project / "sub" / ".env", workspace / "sub" / ".env");
  fs::create_symlink(project / ".envrc", workspace / ".envrc");
  // A regular file is the workspace's own data, so it must not be mistaken for a link that can be
  // dropped.
  qz::testing::write_text_file(workspace / ".env", "own copy");
  EXPECT_TRUE(is_shared_env_file(project, workspace, workspace / ".env.local"));
  EXPECT_TRUE(is_shared_env_file(project, workspace, workspace / "sub" / ".env"));
  EXPECT_FALSE(is_shared_env_file(project, workspace, workspace / ".envrc"));
  EXPECT_FALSE(is_shared_env_file(project, workspace, workspace / ".env"));
  // This names the very link accepted above, but a path with ".." in it is refused, and so is a
  // path outside the workspace.
  EXPECT_FALSE(is_shared_env_file(project, workspace, workspace / ".." / "workspace" / ".env.local"));
  EXPECT_FALSE(is_shared_env_file(project, workspace, project / ".env.local"));
}

// A main checkout (git prints a relative ".git") and its linked worktree
// (git prints an absolute path) resolve to one canonical common folder.
TEST(CleanupPathsTest, GitCommonDirOfMainAndLinkedCheckouts) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  qz::testing::ScopedTempDir other;
  const auto linked = other.path() / "linked";
  repo.git("worktree add -q -b side " + qz::testing::shell_quote(linked.string()));
  const auto common = fs::canonical(repo.path() / ".git");
  EXPECT_THAT(git::resolve_git_common_dir(repo.path()), HasValue(common));
  EXPECT_THAT(git::resolve_git_common_dir(linked), HasValue(common));
  {
    // Asked again, a checkout's root answers without starting git.
    const auto trace = other.path() / "trace";
    // Git writes its trace to this file whenever it starts, so a missing file proves that both
    // answers came without a git process. The look-ups above must come first for that to hold.
    qz::testing::ScopedEnv traced("GIT_TRACE2", trace.string());
    EXPECT_THAT(git::resolve_git_common_dir(repo.path()), HasValue(common));
    EXPECT_THAT(git::resolve_git_common_dir(linked), HasValue(common));
    EXPECT_FALSE(fs::exists(trace));
    repo.write("sub/b.txt", "b\n");
    // Asked only after the trace check, because a subfolder is not a checkout root and may need
    // git to answer.
    EXPECT_THAT(git::resolve_git_common_dir(repo.path() / "sub"), HasValue(common));
  }
  qz::testing::ScopedTempDir plain;
  auto outside = git::resolve_git_common_dir(plain.path());
  ASSERT_FALSE(outside.has_value());
  EXPECT_THAT(outside.error(), ::testing::HasSubstr("not a git repository"));
}

}  // namespace
}  // namespace qz::worktree
