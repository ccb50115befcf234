// The opt-in tier of run_oneshot_command against the real Claude Code CLI:
// skipped unless QUILLARBOR_REAL_CLAUDE names the installed binary.
// scripts/test-real-clis runs it inside a network namespace of its own
// (loopback only).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "composer/oneshot_command.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::session_flows {
namespace real_cli_oneshot_test {

// The CLI's version line arrives on stdout, contained and proven gone.
TEST(RealClaudeOneshotTest, VersionThroughRunOneshotCommand) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CLAUDE");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  qz::testing::LiveSessionSandbox sandbox;
  qz::testing::block_on(sandbox.runtime().executor(),
                        sandbox.state().claude_cli.remember_binary_path(std::filesystem::absolute(cli).string()));
  auto ran = qz::testing::block_on(sandbox.runtime().executor(),
                                   composer::run_oneshot_command(*sandbox.state().database, sandbox.state().claude_cli,
                                                                 sandbox.project().string(), {"--version"}));
  ASSERT_THAT(ran, qz::testing::IsOk());
  EXPECT_THAT(ran->stdout_text, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+.*\n"));
  EXPECT_EQ(ran->exit_code, 0);
}

}  // namespace real_cli_oneshot_test
}  // namespace qz::session_flows
