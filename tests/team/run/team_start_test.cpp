// The start's own pieces: the lead's standing contract, the checkpoint read
// from the prepared workspace, and the refusals made before anything is
// locked.

#include "team/run/team_start.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/session_core_on.hpp"
#include "support/temporary_main_database.hpp"
#include "team/state/team_registry.hpp"

namespace qz::team {
namespace {

TEST(TeamStartTest, StandingContractHasSixLines) {
  const std::string contract = team_standing_contract(3);
  EXPECT_TRUE(contract.starts_with(
      "TEAM MODE: you lead a Quillarbor team with 2 worker session(s) sharing this exact working tree.\n"
      "When the user's request decomposes into parallelizable parts, include in your reply a fenced block:\n"
      "```team-plan\n"
      "{\"tasks\":[{\"id\":\"T1\",\"title\":\"\u2026\",\"goal\":\"what done "
      "means\",\"files\":[\"repo/relative/globs\"],"
      "\"dependsOn\":[]}],\"notes\":\"optional\"}\n```\nRules: task files are repo-relative path globs"));
  EXPECT_NE(contract.find("(no micro-tasks); 32 tasks maximum. The harness parses the block"), std::string::npos);
  EXPECT_NE(contract.find("sends you `[team \u2026]` status digests."), std::string::npos);
  EXPECT_TRUE(contract.ends_with("answer normally without the block."));
  EXPECT_EQ(std::count(contract.begin(), contract.end(), '\n'), 5);
}

// The checkpoint is HEAD's commit, which wave admission compares with HEAD;
// the tree id the start used to store never equals it.
TEST(TeamStartTest, CheckpointIsTheWorkspaceHeadCommit) {
  qz::testing::GitRepo repo;
  EXPECT_EQ(read_workspace_head_commit(repo.path()), std::nullopt);  // no commit yet
  repo.commit_file("a.txt", "one\n");
  const auto head = read_workspace_head_commit(repo.path());
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, repo.git_output("rev-parse HEAD").substr(0, 40));
  EXPECT_NE(*head, repo.git_output("rev-parse HEAD^{tree}").substr(0, 40));
  EXPECT_EQ(read_workspace_head_commit(repo.path() / "missing"), std::nullopt);
}

TEST(TeamStartTest, RangeAndModeAreRefusedBeforeTheLeadLock) {
  auto runtime = rt::Runtime::start(1);
  agents::AppState state{qz::testing::temporary_main_database()};
  auto core = qz::testing::session_core_on(state);
  TeamRegistry registry;
  shell::ApplicationHandle app;
  // Another start of the same lead holds its lock the whole time.
  auto held = qz::testing::block_on(
      runtime->executor(),
      [](TeamRegistry& registry) -> boost::asio::awaitable<std::unique_ptr<TeamKeyedLocks::Guard>> {
        co_return std::make_unique<TeamKeyedLocks::Guard>(co_await registry.lifecycle_locks.lock("lead-start:lead"));
      }(registry));
  struct Case {
    std::uint32_t multiplier;
    std::string mode;
    std::string refusal;
  };
  for (const Case& c :
       {Case{1, "strict", "multiplier 1 out of range 2..=5"}, Case{6, "strict", "multiplier 6 out of range 2..=5"},
        Case{3, "Strict", "unknown ownership mode Strict"}}) {
    auto started = qz::testing::block_on(runtime->executor(), start_team_run(app, {*core, state.prompt_context_engine},
                                                                             registry, "lead", c.multiplier, c.mode));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.refusal);
  }
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::team
