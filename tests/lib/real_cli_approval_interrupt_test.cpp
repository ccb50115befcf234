// The opt-in tier of an interrupt with a tool approval pending, against the
// real Claude Code and Codex CLIs driven by the real executable through its
// bridge: each session's model is a loopback stand-in that asks for one
// shell command (`ls`), so the turn waits on the user's approval when it is
// stopped. The card must be dismissed, the turn end without a process error,
// a late answer be "unknown", the session close, and the session keep the
// model its agent runs. Run it only in a network namespace with nothing but
// loopback up (scripts/test-real-clis).
//
// Skipped unless QUILLARBOR_REAL_CLAUDE / QUILLARBOR_REAL_CODEX name the CLIs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "fakes/fake_messages_provider.hpp"
#include "fakes/fake_responses_provider.hpp"
#include "lib/app_process.hpp"
#include "support/command_output.hpp"
#include "support/event_frames.hpp"

namespace qz::lib::real_cli_approval_interrupt_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;
using qz::testing::TestEventStream;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kWait = std::chrono::seconds(90);

std::string shell(const std::string& command) { return qz::testing::command_output(command + " 2>&1"); }

std::string json_text(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

// The "model" member of the first frame among `frames` that holds `kind`:
// its text, "null", or "" when there is no such frame.
std::string model_of_event(const std::string& frames, const std::string& kind) {
  for (std::size_t at = frames.find("data: "); at != std::string::npos; at = frames.find("data: ", at + 1)) {
    const std::string line = frames.substr(at + 6, frames.find('\n', at) - at - 6);
    if (line.find(kind) == std::string::npos) continue;
    auto frame = json::parse(line);
    const json::Value* payload = frame ? frame->find("payload") : nullptr;
    const json::Value* model = payload != nullptr ? payload->find("model") : nullptr;
    if (model == nullptr || model->is_null()) return "null";
    return model->is_string() ? *model->as_string() : std::string("?");
  }
  return {};
}

class RealCliApprovalInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools());
    lib::testing::write_text_file(home() / ".gitconfig",
                                  "[user]\n\tname = Real Test\n\temail = real@example.invalid\n[init]\n\tdefaultBranch "
                                  "= main\n");
    project_ = sandbox_.root() / "project";
    ASSERT_EQ(shell("export HOME='" + home().string() + "'; git init -q -b main '" + project_.string() + "' && cd '" +
                    project_.string() + "' && echo '# Real' > README.md && git add README.md && git commit -qm initial " +
                    "&& echo ok"),
              "ok\n");
    sandbox_.set_env("PATH", tools().string() + ":/usr/bin:/bin");
    sandbox_.close_proxies();
  }

  fs::path home() const { return sandbox_.root() / "home"; }
  fs::path tools() const { return sandbox_.root() / "tools"; }

  static qz::testing::HttpReply call(const AppProcess::Bridge& bridge, const std::string& command,
                                     const std::string& body) {
    return AppProcess::invoke(bridge, command, body, 90);
  }

  // Starts a core, prompts a new session of `agent`, stops its turn at the
  // approval and checks what the interface is told; then that the session
  // keeps `expected_model`, or when that is empty the model its
  // `session_init` named, and closes.
  void interrupt_at_the_approval(const std::string& agent, const std::string& expected_model) {
    AppProcess core(sandbox_, {});
    auto bridge = core.wait_for_bridge();
    ASSERT_TRUE(bridge);
    TestEventStream events(bridge->port, bridge->token, "main");
    auto created = call(*bridge, "create_session",
                        R"({"projectPath":)" + json_text(project_.string()) + R"(,"agentId":")" + agent + "\"}");
    ASSERT_EQ(created.status, 200) << created.body << core.stderr_text();
    const std::string id = *json::parse(created.body)->find("id")->as_string();
    ASSERT_EQ(call(*bridge, "send_message", R"({"sessionId":")" + id + R"(","prompt":"List the files"})").body, "null");
    const std::string asked = qz::testing::read_frames_until(events, "tool-approval-request", kWait);
    const std::string request_id = qz::testing::last_request_id(asked);
    ASSERT_FALSE(request_id.empty()) << asked;

    EXPECT_EQ(call(*bridge, "interrupt_session", R"({"sessionId":")" + id + R"("})").body, "null");
    std::string seen = qz::testing::read_frames_until(events, "tool-approval-dismiss", kWait);
    if (seen.find("turn_complete") == std::string::npos) {
      seen += qz::testing::read_frames_until(events, "turn_complete", kWait);
    }
    EXPECT_THAT(seen, HasSubstr(R"("requestId":")" + request_id + '"'));
    EXPECT_THAT(seen, HasSubstr("turn_complete"));
    EXPECT_THAT(seen, Not(HasSubstr("process_error")));
    EXPECT_EQ(call(*bridge, "resolve_tool_approval", R"({"requestId":")" + request_id + R"(","approved":true})").body,
              "\"unknown\"");

    // Without an expected model the session keeps the one its start named.
    std::string model = expected_model;
    if (model.empty()) {
      model = model_of_event(asked, "session_init");
      ASSERT_THAT(model, Not(::testing::AnyOf("", "null"))) << asked;
    }
    auto session = call(*bridge, "get_session", R"({"sessionId":")" + id + R"("})");
    ASSERT_EQ(session.status, 200) << session.body;
    auto parsed = json::parse(session.body);
    ASSERT_TRUE(parsed && parsed->find("model") != nullptr) << session.body;
    EXPECT_EQ(json::to_string(*parsed->find("model")), json_text(model)) << session.body;

    auto closed = call(*bridge, "close_session", R"({"sessionId":")" + id + R"("})");
    EXPECT_EQ(closed.status, 200) << closed.body;
    core.send_signal(SIGTERM);
    EXPECT_EQ(core.wait(std::chrono::seconds(30)), 0) << core.stderr_text();
  }

  AppSandbox sandbox_;
  fs::path project_;
};

TEST_F(RealCliApprovalInterruptTest, ClaudeCodeTurnStoppedAtItsApproval) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CLAUDE");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  qz::testing::FakeMessagesProvider provider;
  sandbox_.set_env("ANTHROPIC_BASE_URL", provider.url());
  // The key only ever reaches the loopback stand-in.
  sandbox_.set_env("ANTHROPIC_API_KEY", "sk-loopback");
  sandbox_.set_env("IS_SANDBOX", "1");
  fs::create_symlink(fs::absolute(cli), tools() / "claude");
  interrupt_at_the_approval("claude_code", "");
}

TEST_F(RealCliApprovalInterruptTest, CodexTurnStoppedAtItsApproval) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CODEX");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CODEX is not set";
  qz::testing::FakeResponsesProvider provider(
      {{.when = "List the files", .reply = "Listed.", .capture = "", .hold = false, .shell_call = true}});
  const fs::path codex_home = home() / "codex-home";
  fs::create_directories(codex_home);
  lib::testing::write_text_file(codex_home / "config.toml", qz::testing::responses_provider_config_toml(provider.url()));
  sandbox_.set_env("CODEX_HOME", codex_home.string());
  const std::string login = "printf sk-loopback | CODEX_HOME='" + codex_home.string() + "' '" + std::string(cli) +
                            "' login --with-api-key >/dev/null 2>&1";
  ASSERT_EQ(std::system(login.c_str()), 0) << login;
  fs::create_symlink(fs::absolute(cli), tools() / "codex");
  // The session is created without a model: it keeps the one the app-server
  // runs, the configuration's.
  interrupt_at_the_approval("codex", "loopback-model");
}

}  // namespace
}  // namespace qz::lib::real_cli_approval_interrupt_test
