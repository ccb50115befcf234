// A core killed while it removes a session's worktree, after git moved the
// checkout into the managed root's staging folder and before it was deleted
// there. The next start's worktree collection must finish the removal
// instead of keeping the moved checkout, registered with git, for good.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/team_start_kill_fixture.hpp"

namespace qz::lib::worktree_remove_kill_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class WorktreeRemoveKillTest : public lib::testing::TeamStartKillFixture {
 protected:
  void SetUp() override {
    TeamStartKillFixture::SetUp();
    commit_repository();
  }

  [[nodiscard]] fs::path root() const { return sandbox_.root() / "home/.quillarbor/worktrees"; }

  static std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) found.push_back(it->path());
    return found;
  }
};

TEST_F(WorktreeRemoveKillTest, ACloseKilledWithItsCheckoutStagedLeavesNothingThere) {
  std::string session;
  {
    sandbox_.set_env("QUILLARBOR_KILL_AT", "worktree_remove.staged");
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    auto created = call(*bridge, "create_session",
                        R"({"projectPath":")" + repo_.string() + R"(","agentId":"codex","isolation":"worktree"})");
    ASSERT_EQ(created.status, 200) << created.body;
    session = field(created.body, {"id"});
    EXPECT_NE(call(*bridge, "close_session",
                   R"({"sessionId":")" + session +
                       R"(","requireTerminalsStopped":false,"requireWorktreeRemoved":true})")
                  .status,
              200);
    ASSERT_EQ(first.wait(), 128 + SIGKILL) << first.stderr_text();
  }
  sandbox_.set_env("QUILLARBOR_KILL_AT", std::nullopt);
  const std::string worktree = text("SELECT worktree_path FROM sessions WHERE id = '" + session + "'");
  const std::string branch = text("SELECT branch FROM sessions WHERE id = '" + session + "'");
  ASSERT_EQ(entries_of(root() / ".cleanup-staging").size(), 1u);
  ASSERT_THAT(git("worktree list --porcelain"), HasSubstr("/.cleanup-staging/cleanup-"));

  std::error_code ec;
  const auto from = fs::file_size(sandbox_.log_file(), ec);
  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_EQ(call(*bridge, "frontend_ready", R"({"startupSessionRecoveryComplete":true})").status, 200);
  // The collection's line for the session's row comes after its look into
  // the staging folder.
  const std::string log = second.wait_for_log("[worktree-gc] kept " + worktree + " (durable session checkout", from);
  EXPECT_THAT(log, HasSubstr("which an interrupted removal left"));
  EXPECT_THAT(entries_of(root() / ".cleanup-staging"), IsEmpty());
  EXPECT_THAT(git("worktree list --porcelain"), Not(HasSubstr(".cleanup-staging")));
  // The session's branch, which its row names, stays for its work.
  EXPECT_EQ(git("branch --list --format='%(refname:short)' " + branch), branch + "\n");
  EXPECT_EQ(git("status --porcelain"), "");
}

}  // namespace
}  // namespace qz::lib::worktree_remove_kill_test
