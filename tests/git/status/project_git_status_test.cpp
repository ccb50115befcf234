/*
 * Holds read_git_status to the answers of read_git_status_step_by_step, which serves as the
 * reference. One repository goes through a list of shell steps that build on each other, and after
 * each step both readings are compared field by field, at the top and at the folder d. A
 * repository without commits is compared the same way at the end.
 */
#include "git/status/project_git_status.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/git_repo.hpp"

namespace qz::git {
namespace {

// GoogleTest's fatal assertions need a void function, and a failure leaves this helper, not the
// test that called it.
void run_status_case(const testing::GitRepo& repo, const std::string& command) {
  ASSERT_EQ(std::system(("cd " + testing::shell_quote(repo.path().string()) + " && " + command).c_str()), 0) << command;
}

void expect_same_summary(const ProjectGitStatus& fast, const ProjectGitStatus& probed, const std::string& name) {
  EXPECT_EQ(fast.is_git_repo, probed.is_git_repo) << name;
  EXPECT_EQ(fast.branch, probed.branch) << name;
  EXPECT_EQ(fast.uncommitted_changes, probed.uncommitted_changes) << name;
  EXPECT_EQ(fast.last_commit_time, probed.last_commit_time) << name;
  EXPECT_EQ(fast.last_push_time, probed.last_push_time) << name;
}

// The one status run gives the summary the probes one by one give: branch,
// detached HEAD, upstream behind, equal and ahead, and every kind of change,
// also when asked from a folder below the top.
TEST(ProjectGitStatus, OneStatusRunSaysWhatTheProbesSay) {
  testing::GitRepo upstream;
  upstream.commit_file("a.txt", "a\n", "first");
  testing::GitRepo repo;
  const std::string remote = testing::shell_quote(upstream.path().string());
  // Pulling first gives both repositories the same commit, so the branch starts level with
  // origin/main.
  run_status_case(repo, "git pull -q " + remote + " main && git remote add origin " + remote +
                            " && git fetch -q origin && git branch -q -u origin/main");

  // The order matters: the second commit takes in the changes of the step before it, and the later
  // steps keep its unfinished rename in the index.
  const std::pair<const char*, const char*> steps[] = {
      {"in step with its upstream", "true"},
      {"changes of every kind", "echo b > a.txt && echo n > n.txt && git add n.txt && echo s > s.txt && git add s.txt "
                                "&& rm s.txt && echo u > u.txt && mkdir -p d/e && echo f > d/e/f.txt"},
      {"ahead of its upstream", "git add -A && GIT_COMMITTER_DATE=2001-01-01T00:00:00Z git -c user.name=t -c "
                                "user.email=t@e commit -q -m second && git mv a.txt moved.txt"},
      {"upstream gone", "git update-ref -d refs/remotes/origin/main"},
      {"detached", "git checkout -q --detach"},
  };
  // In the first step the folder d does not exist yet, so the second comparison there covers a
  // missing folder.
  for (const auto& [name, command] : steps) {
    run_status_case(repo, command);
    const ProjectGitStatus fast = read_git_status(repo.path());
    expect_same_summary(fast, read_git_status_step_by_step(repo.path()), name);
    // Opened at a folder below the top: untracked files elsewhere are not its own.
    expect_same_summary(read_git_status(repo.path() / "d"), read_git_status_step_by_step(repo.path() / "d"),
                        std::string(name) + ", from the folder d");
    if (std::string(name) == "ahead of its upstream") {
      EXPECT_TRUE(fast.last_push_time.has_value());
      // The second commit carries a fixed committer date in 2001, so taking its time for the push
      // time would show here.
      EXPECT_NE(fast.last_push_time, fast.last_commit_time);
    }
  }
  // The last step left HEAD detached.
  EXPECT_EQ(read_git_status(repo.path()).branch, "HEAD");

  testing::GitRepo unborn;
  unborn.write("a.txt", "a\n");
  unborn.git("add a.txt");
  unborn.write("b.txt", "b\n");
  expect_same_summary(read_git_status(unborn.path()), read_git_status_step_by_step(unborn.path()), "unborn");
}

}  // namespace
}  // namespace qz::git
