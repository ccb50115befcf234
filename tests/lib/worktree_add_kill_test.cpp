// A Team start killed while git's own `worktree add` runs, before git has
// pointed the new checkout's HEAD at the Team branch. Git then leaves the
// checkout registered and locked "initializing" on no branch (HEAD 000…0),
// and the Team branch, which no later start used to remove: nothing looked
// the checkout up but by its branch. The next start undoes the add as a
// failed add is undone, and a new Team start works.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include "lib/team_start_kill_fixture.hpp"
#include "support/eventually.hpp"

namespace qz::lib::worktree_add_kill_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class WorktreeAddKillTest : public lib::testing::TeamStartKillFixture {
 protected:
  void SetUp() override {
    TeamStartKillFixture::SetUp();
    commit_repository();
  }

  // A copy of git's exec path whose `git`, which git runs its own steps
  // with, holds the step of `worktree add` that sets the new checkout's
  // HEAD: it makes `stalled` and waits until the add has ended.
  fs::path exec_path_stalling_the_head(const fs::path& stalled) const {
    std::string real = shell("git --exec-path");
    while (!real.empty() && real.back() == '\n') real.pop_back();
    const fs::path copy = sandbox_.root() / "git-exec-path";
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(real)) {
      if (entry.path().filename() != "git") fs::create_symlink(entry.path(), copy / entry.path().filename());
    }
    lib::testing::write_text_file(copy / "git", "#!/bin/sh\n"
                                                "if [ \"$1\" = symbolic-ref ]; then : >'" + stalled.string() +
                                                    "'; exec tail --pid=$PPID -f /dev/null; fi\n"
                                                    "exec '" + real + "/git' \"$@\"\n");
    fs::permissions(copy / "git", fs::perms::owner_all);
    return copy;
  }
};

TEST_F(WorktreeAddKillTest, ATeamStartKilledBeforeGitSetTheNewHeadLeavesNoCheckoutOrBranch) {
  const fs::path stalled = sandbox_.root() / "head-step-reached";
  std::string lead;
  {
    sandbox_.set_env("GIT_EXEC_PATH", exec_path_stalling_the_head(stalled).string());
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    lead = create_lead(*bridge, repo_);
    ASSERT_FALSE(lead.empty());
    // The start never answers: the core is killed under it.
    std::thread start([&] { (void)call(*bridge, "team_start", team_start_body(lead)); });
    const bool reached = qz::testing::eventually([&] { return fs::exists(stalled); });
    first.send_signal(SIGKILL);
    EXPECT_EQ(first.wait(), 128 + SIGKILL) << first.stderr_text();
    start.join();
    ASSERT_TRUE(reached) << first.stderr_text();
  }
  sandbox_.set_env("GIT_EXEC_PATH", std::nullopt);
  ASSERT_THAT(git("worktree list --porcelain"),
              HasSubstr("HEAD 0000000000000000000000000000000000000000\ndetached\nlocked initializing\n"));
  ASSERT_THAT(git("branch --list 'qz/team-*'"), HasSubstr("qz/team-"));
  ASSERT_EQ(managed_checkouts().size(), 1u);

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_THAT(second.stderr_text(), HasSubstr("[startup] Undid the interrupted worktree add "));
  EXPECT_THAT(git("worktree list --porcelain"), Not(HasSubstr("initializing")));
  EXPECT_EQ(git("worktree list --porcelain | grep -c '^worktree '"), "1\n");
  EXPECT_EQ(git("branch --list 'qz/team-*'"), "");
  EXPECT_THAT(managed_checkouts(), IsEmpty());
  EXPECT_EQ(lead_workspace(lead), "shared none none");
  EXPECT_EQ(git("status --porcelain"), "");

  // The killed lead waits for the interface to restore it; a new one starts.
  const std::string next_lead = create_lead(*bridge, repo_);
  ASSERT_FALSE(next_lead.empty());
  auto again = call(*bridge, "team_start", team_start_body(next_lead));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(field(again.body, {"session", "isolation"}), "worktree") << again.body;
  EXPECT_THAT(git("worktree list --porcelain"), HasSubstr("branch refs/heads/qz/team-"));
}

}  // namespace
}  // namespace qz::lib::worktree_add_kill_test
