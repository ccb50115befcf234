// A session workspace's live state taken on demand on a real repository:
// the working directory's identity, the 75 ms wait for git, and the
// staleness check against the workspace's change count.

#include "project_context/session_live_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log/capture_logs.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/io_thread.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects live state from a real repository whose tree always has an uncommitted change, blocking
// on an I/O thread until the coroutine ends. Tests vary the directory, the change count, the git
// program and the budget.
class SessionLiveStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.commit_file("pkg/a.txt", "a\n", "first");
    // Overwrites the committed file without committing, so that git has a change to report and the
    // generation is not zero.
    std::ofstream(repo_.path() / "pkg/a.txt") << "changed\n";
  }

  // The count captured at the start is fixed at 7. The default current count of 7 means nothing
  // changed meanwhile, while passing 8 makes the result stale.
  SessionLiveStateInput input(std::string directory, std::uint64_t current_count = 7) {
    return {.project_root = repo_.path().string(),
            .working_directory = std::move(directory),
            .request = {.project_key = "P", .workspace_key = "W", .workspace_path = repo_.path(), .is_git = true},
            .captured_change_count = 7,
            .current_change_count = [current_count] { return std::optional<std::uint64_t>(current_count); }};
  }

  // The 30 second default keeps a slow machine from turning a full result into a partial one. The
  // test of the budget passes its own.
  std::optional<SessionLiveState> collect(SessionLiveStateInput in, std::chrono::milliseconds budget = 30000ms) {
    return testing::block_on(io_.executor(), collect_session_live_state(std::move(in), budget));
  }

  testing::GitRepo repo_;
  testing::IoThread io_;
};

TEST_F(SessionLiveStateTest, TakesTheWorkingDirectorysIdentityAndGitsViewWhileCurrent) {
  const auto live = collect(input("pkg"));
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->identity.relative_directory, "pkg");
  EXPECT_EQ(live->identity.directory_fingerprint.size(), 64U);
  EXPECT_FALSE(live->state.partial);
  EXPECT_EQ(live->state.branch, std::optional<std::string>("main"));
  EXPECT_TRUE(live->state.head.has_value());
  EXPECT_NE(live->state.live_state_generation, 0);  // the uncommitted change

  // The root itself is inside the root and is named by a single dot.
  EXPECT_EQ(collect(input("."))->identity.relative_directory, ".");
  // A change recorded meanwhile, a directory outside the root or one that
  // does not exist: nothing.
  EXPECT_FALSE(collect(input("pkg", 8)).has_value());
  EXPECT_FALSE(collect(input("..")).has_value());
  EXPECT_FALSE(collect(input("missing")).has_value());
}

TEST_F(SessionLiveStateTest, ALateGitIsAbandonedAtTheBudget) {
  testing::ScopedTempDir bin;
  const fs::path slow_git = bin.path() / "git";
  // Stands in for git and sleeps far past the budget, so no answer can arrive in time.
  std::ofstream(slow_git) << "#!/bin/sh\nsleep 2\n";
  fs::permissions(slow_git, fs::perms::owner_all);
  auto slow = input(".");
  slow.request.program = slow_git;
  const auto started = std::chrono::steady_clock::now();
  const auto live = collect(std::move(slow), 75ms);
  // The limit also lies below the script's 2 second sleep, so passing shows that the call did not
  // wait for the script to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);  // generous: the budget is 75 ms
  // A late git costs only git's part: the state is still returned, marked partial.
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(live->state.partial);
}

TEST(WorkspaceIdentityTest, KeysMustBeGivenAndTheDirectoryInsideTheRoot) {
  testing::ScopedTempDir root;
  fs::create_directories(root.path() / "work" / "sub");
  fs::create_directories(root.path() / "workshop");
  const fs::path work = root.path() / "work";
  // Keys are trimmed before use, so the padded key is accepted as P and the blank one below is
  // refused.
  EXPECT_EQ(resolve_workspace_identity(" P ", "W", work, work / "sub")->project_key, "P");
  EXPECT_FALSE(resolve_workspace_identity(" ", "W", work, work).has_value());
  // The name workshop begins with work, so a plain text prefix check would take it as inside. The
  // comparison has to go by whole path components.
  EXPECT_FALSE(resolve_workspace_identity("P", "W", work, root.path() / "workshop").has_value());
}

}  // namespace
}  // namespace qz::project_context
