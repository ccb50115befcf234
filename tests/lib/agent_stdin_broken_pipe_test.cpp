// A prompt to a Claude Code session whose CLI is alive but has closed its
// standard input: the write meets a pipe without a reader. The core must see
// an EPIPE, not a signal that ends it, and answer as it always has: the first
// prompt is taken (the line was queued), the writer's failure is logged, the
// next prompt is refused, and the core goes on answering and ends cleanly.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"
#include "support/command_output.hpp"

namespace qz::lib::agent_stdin_broken_pipe_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;

TEST(AgentStdinBrokenPipeTest, APromptToACliThatClosedItsInputIsAnEpipeNotAnEnd) {
  AppSandbox sandbox;
  const fs::path home = sandbox.root() / "home";
  const fs::path tools = sandbox.root() / "tools";
  fs::create_directories(tools);
  // Answers the version probe; otherwise closes its input and stays alive.
  lib::testing::write_text_file(tools / "claude",
                                "#!/bin/sh\n[ \"$1\" = --version ] && echo '2.1.207 (Claude Code)' && exit 0\n"
                                "exec 0<&-\nexec sleep 600\n");
  fs::permissions(tools / "claude", fs::perms::owner_all);
  const fs::path repo = sandbox.root() / "repo";
  ASSERT_EQ(qz::testing::command_output("export HOME='" + home.string() + "' GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@e "
                                        "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@e; git init -q '" +
                                        repo.string() + "' && cd '" + repo.string() +
                                        "' && echo x > a && git add a && git commit -qm initial && echo ok"),
            "ok\n");
  sandbox.set_env("PATH", tools.string() + ":/usr/bin:/bin");
  sandbox.close_proxies();

  AppProcess core(sandbox, {});
  auto bridge = core.wait_for_bridge();
  ASSERT_TRUE(bridge);
  auto created = AppProcess::invoke(
      *bridge, "create_session",
      R"({"projectPath":")" + repo.string() + R"(","name":"Closed","agentId":"claude_code","isolation":"shared"})", 60);
  ASSERT_EQ(created.status, 200) << created.body;
  auto parsed = json::parse(created.body);
  ASSERT_TRUE(parsed.has_value() && parsed->find("id") != nullptr);
  const std::string prompt_to = R"({"sessionId":")" + *parsed->find("id")->as_string() + R"(","prompt":")";

  auto first = AppProcess::invoke(*bridge, "send_message", prompt_to + R"(first","skipContextEnrichment":false})", 60);
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "null");
  // The writer's failure ends its task; the next prompt finds it gone.
  const std::string logged = "Failed to write to stdin: Broken pipe (os error 32)";
  ASSERT_NE(core.wait_for_log(logged).find(logged), std::string::npos)
      << lib::testing::read_text_file(sandbox.log_file());

  auto second = AppProcess::invoke(*bridge, "send_message", prompt_to + R"(second","skipContextEnrichment":true})", 60);
  EXPECT_EQ(second.status, 422) << second.body;
  EXPECT_EQ(second.body, R"("Send failed: Failed to send message: channel closed")");
  EXPECT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").status, 200);
  core.send_signal(SIGTERM);
  EXPECT_EQ(core.wait(std::chrono::seconds(30)), 0) << core.stderr_text();
}

}  // namespace
}  // namespace qz::lib::agent_stdin_broken_pipe_test
