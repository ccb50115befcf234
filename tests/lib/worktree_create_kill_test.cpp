// A core killed right after `git worktree add` made a Team or session
// worktree, before the checkout got its cleanup proof. The next start and its
// worktree collection must still take what no row names, worktree and branch,
// instead of keeping it for good as a checkout someone else made.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/team_start_kill_fixture.hpp"

namespace qz::lib::worktree_create_kill_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kStep = "worktree_create.added";

class WorktreeCreateKillTest : public lib::testing::TeamStartKillFixture {
 protected:
  void SetUp() override {
    TeamStartKillFixture::SetUp();
    commit_repository();
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  std::uintmax_t log_size() const {
    std::error_code ec;
    const auto size = fs::file_size(sandbox_.log_file(), ec);
    return ec ? 0 : size;
  }

  // Signals the interface's session recovery, so that the worktree
  // collection runs, and waits for the verdict on `branch`: the settling of
  // the start's record gives it, else the collection, as the last step of
  // its pass. The core's log after `from` (what this start wrote).
  std::string collect_and_wait_for_branch(AppProcess& core, const AppProcess::Bridge& bridge, const std::string& branch,
                                          std::uintmax_t from) {
    EXPECT_EQ(call(bridge, "frontend_ready", R"({"startupSessionRecoveryComplete":true})").status, 200);
    return core.wait_for_log("start branch " + branch + " of ", from);
  }

  std::vector<std::string> branches() { return lines_of(git("branch --list --format='%(refname:short)'")); }
  // The start records left in a folder of the data folder.
  std::vector<fs::path> records_in(const std::string& folder) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(sandbox_.data_dir() / folder, ec), end; !ec && it != end; it.increment(ec)) {
      found.push_back(it->path());
    }
    return found;
  }
};

// A Team start killed between the add and the proof: the next start settles
// its record, and neither the Team worktree nor its branch is left.
TEST_F(WorktreeCreateKillTest, ATeamStartKilledBeforeTheProofLeavesNoTeamWorktreeOrBranch) {
  std::string lead;
  {
    sandbox_.set_env("QUILLARBOR_KILL_AT", kStep);
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    lead = create_lead(*bridge, repo_);
    ASSERT_FALSE(lead.empty());
    EXPECT_NE(call(*bridge, "team_start", team_start_body(lead)).status, 200);
    ASSERT_EQ(first.wait(), 128 + SIGKILL) << first.stderr_text();
  }
  sandbox_.set_env("QUILLARBOR_KILL_AT", std::nullopt);
  const auto left = branches();
  ASSERT_EQ(left.size(), 2u) << git("branch --list");
  const std::string team_branch = left[0] == "main" ? left[1] : left[0];
  ASSERT_THAT(team_branch, HasSubstr("qz/team-"));
  ASSERT_EQ(managed_checkouts().size(), 1u);

  const auto from = log_size();
  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  const std::string log = collect_and_wait_for_branch(second, *bridge, team_branch, from);
  EXPECT_THAT(log, HasSubstr("deleted start branch " + team_branch + " of "));
  EXPECT_THAT(second.stderr_text(), Not(HasSubstr("Kept Team worktree")));
  EXPECT_THAT(git("worktree list --porcelain"), Not(HasSubstr("qz/team-")));
  EXPECT_THAT(branches(), ElementsAre("main"));
  EXPECT_THAT(managed_checkouts(), IsEmpty());
  EXPECT_THAT(records_in("team-starts"), IsEmpty());
  EXPECT_EQ(lead_workspace(lead), "shared none none");
  EXPECT_EQ(git("status --porcelain"), "");
}

class SessionWorktreeKillTest : public WorktreeCreateKillTest, public ::testing::WithParamInterface<bool> {};

// A worktree session's start killed between the add and the proof, in a
// project with an earlier worktree session (true) or with no session at all:
// the next start removes the checkout and the branch no row names, and the
// earlier session keeps its worktree.
TEST_P(SessionWorktreeKillTest, AStartKilledBeforeTheProofLeavesNoWorktreeOrBranchNoRowNames) {
  const bool earlier_session = GetParam();
  const std::string request = R"({"projectPath":")" + repo_.string() + R"(","agentId":"codex","isolation":"worktree"})";
  std::string kept;
  {
    sandbox_.set_env("QUILLARBOR_KILL_AT", std::string(kStep) + (earlier_session ? "#2" : ""));
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    if (earlier_session) {
      auto created = call(*bridge, "create_session", request);
      ASSERT_EQ(created.status, 200) << created.body;
      kept = field(created.body, {"id"});
    }
    EXPECT_NE(call(*bridge, "create_session", request).status, 200);
    ASSERT_EQ(first.wait(), 128 + SIGKILL) << first.stderr_text();
  }
  sandbox_.set_env("QUILLARBOR_KILL_AT", std::nullopt);
  std::vector<std::string> named = {"main"};
  std::vector<fs::path> named_checkouts;
  if (earlier_session) {
    named.push_back(text("SELECT branch FROM sessions WHERE id = '" + kept + "'"));
    named_checkouts.emplace_back(text("SELECT worktree_path FROM sessions WHERE id = '" + kept + "'"));
  }
  std::string killed_branch;
  for (const auto& branch : branches()) {
    if (std::find(named.begin(), named.end(), branch) == named.end()) killed_branch = branch;
  }
  ASSERT_THAT(killed_branch, HasSubstr("qz/")) << git("branch --list");
  ASSERT_EQ(managed_checkouts().size(), named_checkouts.size() + 1);

  const auto from = log_size();
  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  const std::string log = collect_and_wait_for_branch(second, *bridge, killed_branch, from);
  EXPECT_THAT(log, HasSubstr("deleted start branch " + killed_branch + " of "));
  EXPECT_THAT(log, Not(HasSubstr("kept unverifiable debris")));
  EXPECT_EQ(branches(), named);
  const auto checkouts = managed_checkouts();
  ASSERT_EQ(checkouts.size(), named_checkouts.size());
  if (earlier_session) {
    EXPECT_TRUE(fs::equivalent(checkouts.front(), named_checkouts.front())) << checkouts.front();
  }
  EXPECT_THAT(git("worktree list --porcelain"), Not(HasSubstr(killed_branch)));
  EXPECT_THAT(records_in("session-starts"), IsEmpty());
  EXPECT_EQ(git("status --porcelain"), "");
}

INSTANTIATE_TEST_SUITE_P(Project, SessionWorktreeKillTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "WithAnEarlierWorktreeSession" : "WithoutSessions");
});

}  // namespace
}  // namespace qz::lib::worktree_create_kill_test
