// The opt-in tier of OpenCode sessions against the real OpenCode CLI:
// skipped unless QUILLARBOR_REAL_OPENCODE names the installed binary.
// scripts/test-real-clis runs it inside a network namespace of its own
// (loopback only). The CLI keeps its configuration and data in the sandbox's
// home; its one provider is a loopback stand-in that takes every request and
// never answers, so a turn runs until it is interrupted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json/writer.hpp"
#include "fakes/fake_npm_registry.hpp"
#include "language_services/language_service_manager.hpp"
#include "session_flows/close/close_session.hpp"
#include "session_flows/control/live_session_commands.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "session_flows/prompt/prompt_dispatch.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "team/state/team_registry.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::session_flows {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class RealOpenCodeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* cli = std::getenv("QUILLARBOR_REAL_OPENCODE");
    if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_OPENCODE is not set";
    const fs::path opencode = sandbox_.home() / ".local" / "bin" / "opencode";
    fs::create_directories(opencode.parent_path());
    fs::create_symlink(fs::absolute(cli), opencode);
    (void)platform::compute_augmented_path();
    const std::string config = R"({"provider":{"loopback":{"npm":"@ai-sdk/openai-compatible","name":"Loopback",)"
                               R"("options":{"baseURL":")" + provider_.url() + R"(/v1","apiKey":"unused"},)"
                               R"("models":{"silent":{"name":"Silent"}}}},"model":"loopback/silent"})";
    fs::create_directories(xdg("config") / "opencode");
    qz::testing::write_text_file(xdg("config") / "opencode" / "opencode.json", config);
  }

  [[nodiscard]] fs::path xdg(const char* kind) const { return sandbox_.home() / "xdg" / kind; }

  agents::SessionRecord create(const char* isolation) {
    CreateSessionRequest request;
    request.project_path = sandbox_.project().string();
    request.agent_id = agents::AgentId::kOpenCode;
    request.isolation = isolation;
    auto created = sandbox_.create(request);
    EXPECT_THAT(created, qz::testing::IsOk());
    if (!created) return {};
    EXPECT_EQ(created->status, "connected");
    return *created;
  }

  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv config_home_{"XDG_CONFIG_HOME", xdg("config").string()};
  qz::testing::ScopedEnv data_home_{"XDG_DATA_HOME", xdg("data").string()};
  qz::testing::ScopedEnv cache_home_{"XDG_CACHE_HOME", xdg("cache").string()};
  qz::testing::ScopedEnv state_home_{"XDG_STATE_HOME", xdg("state").string()};
  qz::testing::FakeRegistry provider_{qz::testing::FakeRegistry::Silent{}};
  team::TeamRegistry teams_;
};

// The opencode.json the core writes into the session's worktree is not the
// session's work: a strict close of a session that did nothing else removes
// the checkout. The session keeps the model its agent named.
TEST_F(RealOpenCodeSessionTest, AStrictCloseRemovesTheWorktreeTheCoreConfigured) {
  const auto created = create("worktree");
  ASSERT_TRUE(created.worktree_path.has_value());
  const fs::path worktree = *created.worktree_path;
  ASSERT_TRUE(fs::exists(worktree / "opencode.json"));
  // Created without a model, the session keeps the one the agent runs: the
  // configuration's.
  EXPECT_EQ(created.model, "loopback/silent");

  terminal::TerminalPool terminals;
  language_services::LanguageServiceManager languages;
  auto closed = qz::testing::block_on(
      sandbox_.runtime().executor(),
      close_session(sandbox_.app(), sandbox_.state(), terminals, languages, created.id, std::nullopt, true));
  ASSERT_THAT(closed, qz::testing::IsOk());
  EXPECT_EQ(json::encode_text(*closed), R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"removed","error":null})");
  EXPECT_FALSE(fs::exists(worktree));
}

// An interrupt during a turn that waits on its provider is refused (an ACP
// agent has no control channel) and leaves the turn running; the session
// still closes.
TEST_F(RealOpenCodeSessionTest, AnInterruptIsRefusedWhileItsTurnRuns) {
  const auto created = create("shared");
  ASSERT_FALSE(created.id.empty());
  SessionPromptRequest prompt{.session_id = created.id, .prompt = "say hi", .skip_context_enrichment = true};
  auto sent = qz::testing::block_on(sandbox_.runtime().executor(),
                                    send_session_prompt(sandbox_.state(), teams_, std::move(prompt)));
  ASSERT_THAT(sent, qz::testing::IsOk());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (provider_.requests() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(provider_.requests(), 0) << "the turn never reached its provider";

  auto interrupted = qz::testing::block_on(sandbox_.runtime().executor(),
                                           interrupt_session(sandbox_.state(), created.id));
  ASSERT_FALSE(interrupted.has_value());
  EXPECT_EQ(interrupted.error(),
            "Capability not supported by OpenCode: send_control_request (ACP has no Claude-style control channel)");
  const std::string chat = "opencode-chat-" + created.id;
  for (const auto& payload : sandbox_.events().payloads_of(chat)) {
    EXPECT_THAT(payload, ::testing::Not(HasSubstr("turn_complete"))) << payload;
  }
  terminal::TerminalPool terminals;
  language_services::LanguageServiceManager languages;
  auto closed = qz::testing::block_on(
      sandbox_.runtime().executor(),
      close_session(sandbox_.app(), sandbox_.state(), terminals, languages, created.id, std::nullopt, std::nullopt));
  EXPECT_THAT(closed, qz::testing::IsOk());
}

}  // namespace
}  // namespace qz::session_flows
