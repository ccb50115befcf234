// The opt-in tier of an interrupt with a tool approval pending, against the
// real Claude Code and Codex CLIs: each session's model is a loopback
// stand-in that asks for one shell command (`ls`), so the turn waits on the
// user's approval when it is stopped. The card must be dismissed, the turn
// end without a process error, and a late answer be "unknown". Run it only
// in a network namespace with nothing but loopback up (scripts/test-real-clis).
//
// Skipped unless QUILLARBOR_REAL_CLAUDE / QUILLARBOR_REAL_CODEX name the CLIs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/fake_messages_provider.hpp"
#include "fakes/fake_responses_provider.hpp"
#include "lib/team_bridge_fixture.hpp"
#include "support/event_frames.hpp"

namespace qz::lib::real_cli_approval_interrupt_test {
namespace {

namespace fs = std::filesystem;
using qz::testing::TestEventStream;
using ::testing::HasSubstr;

constexpr auto kWait = std::chrono::seconds(90);

class RealCliApprovalInterruptTest : public team_bridge::TeamBridgeFixture {
 protected:
  static std::string read_until(TestEventStream& events, const std::string& needle) {
    return qz::testing::read_frames_until(events, needle, kWait);
  }

  static std::string approval_request_id(const std::string& frames) {
    return qz::testing::last_request_id(frames);
  }

  // Prompts a new session of `agent`, stops its turn at the approval and
  // checks what the interface is told.
  void interrupt_at_the_approval(const std::string& agent) {
    TestEventStream events(bridge_->port(), bridge_->token(), "main");
    std::string project;
    json::write_escaped_string(project, sandbox_.project().string());
    auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":")" + agent + "\"}");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = *json::parse(created.body)->find("id")->as_string();
    ASSERT_EQ(call("send_message", R"({"sessionId":")" + id + R"(","prompt":"List the files"})").body, "null");
    const std::string asked = read_until(events, "tool-approval-request");
    const std::string request_id = approval_request_id(asked);
    ASSERT_FALSE(request_id.empty()) << asked;

    EXPECT_EQ(call("interrupt_session", R"({"sessionId":")" + id + R"("})").body, "null");
    std::string seen = read_until(events, "tool-approval-dismiss");
    if (seen.find("turn_complete") == std::string::npos) seen += read_until(events, "turn_complete");
    EXPECT_THAT(seen, HasSubstr(R"("requestId":")" + request_id + '"'));
    EXPECT_THAT(seen, HasSubstr("turn_complete"));
    EXPECT_THAT(seen, ::testing::Not(HasSubstr("process_error")));
    EXPECT_EQ(call("resolve_tool_approval", R"({"requestId":")" + request_id + R"(","approved":true})").body,
              "\"unknown\"");
    auto closed = call("close_session", R"({"sessionId":")" + id + R"("})");
    EXPECT_EQ(closed.status, 200) << closed.body;
  }
};

TEST_F(RealCliApprovalInterruptTest, ClaudeCodeTurnStoppedAtItsApproval) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CLAUDE");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  qz::testing::FakeMessagesProvider provider;
  qz::testing::ScopedEnv base_url("ANTHROPIC_BASE_URL", provider.url());
  // The key only ever reaches the loopback stand-in.
  qz::testing::ScopedEnv key("ANTHROPIC_API_KEY", "sk-loopback");
  qz::testing::ScopedEnv is_sandbox("IS_SANDBOX", "1");
  sandbox_.link_claude(fs::absolute(cli));
  start_with_codex(QZ_FAKE_CODEX);
  interrupt_at_the_approval("claude_code");
}

TEST_F(RealCliApprovalInterruptTest, CodexTurnStoppedAtItsApproval) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CODEX");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CODEX is not set";
  qz::testing::FakeResponsesProvider provider(
      {{.when = "List the files", .reply = "Listed.", .capture = "", .hold = false, .shell_call = true}});
  fs::create_directories(sandbox_.home() / "codex-home");
  qz::testing::write_text_file(sandbox_.home() / "codex-home" / "config.toml",
                               qz::testing::responses_provider_config_toml(provider.url()));
  const std::string login = "printf sk-loopback | '" + std::string(cli) + "' login --with-api-key >/dev/null 2>&1";
  ASSERT_EQ(std::system(login.c_str()), 0) << login;
  start_with_codex(cli);
  interrupt_at_the_approval("codex");
}

}  // namespace
}  // namespace qz::lib::real_cli_approval_interrupt_test
