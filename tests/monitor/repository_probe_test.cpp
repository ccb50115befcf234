/*
 * Exercises check_monitor_repo against real repositories built with the git command line. One test
 * moves from a clone with a remote, through a detached checkout and a repository without commits,
 * to a plain directory. Unknown facts must come back as nullopt, not as empty text or a failure.
 */
#include "monitor/repository_probe.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::monitor {
namespace {

using testing::shell_quote;

// ASSERT_EQ leaves only this helper, so after a failed command the test itself runs on.
void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

TEST(RepositoryProbeTest, CloneDetachedEmptyAndNoRepository) {
  testing::GitRepo origin;
  origin.commit_file("a.txt", "a");
  origin.commit_file("b.txt", "b");
  testing::ScopedTempDir work;
  const auto bare = work.path() / "origin.git";
  const auto clone = work.path() / "clone";
  run("git clone -q --bare " + shell_quote(origin.path().string()) + " " + shell_quote(bare.string()));
  run("git clone -q " + shell_quote(bare.string()) + " " + shell_quote(clone.string()));

  GitCheckResult cloned = check_monitor_repo(clone);
  EXPECT_TRUE(cloned.is_repo);
  EXPECT_EQ(cloned.remote_url, bare.string());
  EXPECT_EQ(cloned.default_branch, "main");
  EXPECT_EQ(cloned.current_branch, "main");

  // HEAD~1 exists because the origin got two commits; with one, this checkout would fail.
  run("git -C " + shell_quote(clone.string()) + " checkout -q --detach HEAD~1");
  EXPECT_EQ(check_monitor_repo(clone).current_branch, "HEAD");

  // No commits yet: git names no branch ("HEAD" and exit 128).
  testing::GitRepo empty;
  GitCheckResult fresh = check_monitor_repo(empty.path());
  EXPECT_TRUE(fresh.is_repo);
  EXPECT_EQ(fresh.remote_url, std::nullopt);
  EXPECT_EQ(fresh.default_branch, std::nullopt);
  EXPECT_EQ(fresh.current_branch, std::nullopt);

  testing::ScopedTempDir plain;
  GitCheckResult none = check_monitor_repo(plain.path());
  EXPECT_FALSE(none.is_repo);
  EXPECT_EQ(none.current_branch, std::nullopt);
  // The encoded form keeps absent fields as explicit nulls instead of dropping the keys.
  EXPECT_EQ(json::encode_text(none),
            R"({"isRepo":false,"remoteUrl":null,"defaultBranch":null,"currentBranch":null})");
}

}  // namespace
}  // namespace qz::monitor
