// The opt-in tier of create_session against the real Claude Code CLI:
// skipped unless QUILLARBOR_REAL_CLAUDE names the installed binary.
// scripts/test-real-clis runs it inside a network namespace of its own
// (loopback only); without credentials the CLI still starts and answers
// control requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "project_context/context_manager.hpp"
#include "project_context/manager_prompt_engine.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "project_context/tools/context_tool_calls.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"

namespace qz::session_flows {
namespace real_cli_session_test {

constexpr const char* kSession = "7e2d1c0b-3a4f-4b5c-9d6e-8f7a6b5c4d3e";

// A worktree session of the real CLI connects, and an initialize request
// sent to its agent is answered on the CLI's stream.
TEST(RealClaudeCliSessionTest, AWorktreeSessionConnectsAndAnswersInitialize) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CLAUDE");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  qz::testing::LiveSessionSandbox sandbox;
  // The CLI refuses to skip permission prompts as root unless told it runs
  // in a sandbox; only this test tier says so, never the product.
  qz::testing::ScopedEnv is_sandbox{"IS_SANDBOX", "1"};
  qz::testing::ScopedEnv raw_log{"QUILLARBOR_RAW_STREAM_LOG", "1"};
  qz::testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", sandbox.home().string()};
  sandbox.link_claude(std::filesystem::absolute(cli));

  CreateSessionRequest request;
  request.project_path = sandbox.project().string();
  request.isolation = "worktree";
  request.requested_session_id = kSession;
  auto created = sandbox.create(request);
  ASSERT_THAT(created, qz::testing::IsOk());
  EXPECT_EQ(created->status, "connected");

  auto initialize = [&]() -> boost::asio::awaitable<Result<std::string, agents::AgentError>> {
    auto live = co_await sandbox.state().live_agents.lock();
    agents::ControlRequest control = agents::control_request::Initialize{};
    co_return co_await live->at(kSession)->send_control_request(std::move(control));
  };
  auto request_id = qz::testing::block_on(sandbox.runtime().executor(), initialize());
  ASSERT_TRUE(request_id.has_value()) << request_id.error().display();
  const auto log = sandbox.home() / ".quillarbor" / (std::string("raw-stream-") + kSession + ".jsonl");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string stream;
  while (std::chrono::steady_clock::now() < deadline) {
    stream = qz::testing::read_text_file(log);
    if (stream.find(*request_id) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(stream, ::testing::HasSubstr(*request_id));
  EXPECT_THAT(stream, ::testing::HasSubstr("\"control_response\""));
}

// The CLI connects to the project-context server its session was given:
// its own start-up report lists the server as connected (its "mcp list"
// command does not read a session's --mcp-config).
TEST(RealClaudeCliSessionTest, ItsInitListsTheProjectContextServerAsConnected) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CLAUDE");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  qz::testing::LiveSessionSandbox sandbox;
  qz::testing::ScopedEnv is_sandbox{"IS_SANDBOX", "1"};
  qz::testing::ScopedEnv raw_log{"QUILLARBOR_RAW_STREAM_LOG", "1"};
  qz::testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", sandbox.home().string()};
  sandbox.link_claude(std::filesystem::absolute(cli));
  auto& state = sandbox.state();
  settings::ProjectContextConfig config;
  config.enabled = true;
  state.project_context = std::make_shared<project_context::ContextManager>(project_context::ContextManagerOptions{
      .store_root = sandbox.home() / "pc-stores", .config_override = config,
      .task_executor = sandbox.runtime().executor()});
  state.prompt_context_engine = std::make_shared<project_context::ManagerPromptContextEngine>(state.project_context);
  state.context_bridge = std::make_shared<project_context::ContextBridgeSlot>();
  auto bridge = qz::testing::block_on(
      sandbox.runtime().executor(),
      project_context::start_context_bridge_listener(
          *state.context_bridge, 0, project_context::context_tool_call_handler(state.prompt_context_engine)));
  ASSERT_TRUE(bridge.has_value()) << bridge.error().display();

  CreateSessionRequest request;
  request.project_path = sandbox.project().string();
  request.isolation = "shared";
  request.requested_session_id = kSession;
  auto created = sandbox.create(request);
  ASSERT_THAT(created, qz::testing::IsOk());
  auto prompt = [&]() -> boost::asio::awaitable<Result<void, agents::AgentError>> {
    auto live = co_await sandbox.state().live_agents.lock();
    co_return co_await live->at(kSession)->send_prompt("hello");
  };
  ASSERT_TRUE(qz::testing::block_on(sandbox.runtime().executor(), prompt()).has_value());
  const auto log = sandbox.home() / ".quillarbor" / (std::string("raw-stream-") + kSession + ".jsonl");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string stream;
  while (std::chrono::steady_clock::now() < deadline) {
    stream = qz::testing::read_text_file(log);
    if (stream.find("\"subtype\":\"init\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The CLI may add keys of its own after these two.
  EXPECT_THAT(stream, ::testing::HasSubstr(R"({"name":"quillarbor_project_context","status":"connected")"));
  EXPECT_THAT(stream, ::testing::HasSubstr("mcp__quillarbor_project_context__quillarbor_project_context_query"));
  qz::testing::block_on(sandbox.runtime().executor(), project_context::shutdown_context_bridge(*state.context_bridge));
}

// As root the CLI refuses to skip its permission prompts unless the
// environment says it runs in a sandbox, and the core asks it to skip them
// whenever its approval server answers the hooks. The CLI ends at once: the
// session is created, and its process_exited carries the CLI's own reason.
TEST(RealClaudeCliSessionTest, AStartTheCliRefusesAsRootReportsItsReasonOnExit) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CLAUDE");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "the CLI refuses only as root";
  qz::testing::LiveSessionSandbox sandbox;
  qz::testing::ScopedEnv is_sandbox{"IS_SANDBOX", std::nullopt};
  sandbox.link_claude(std::filesystem::absolute(cli));
  sandbox.state().approval_broker->publish_approval_port(9);

  CreateSessionRequest request;
  request.project_path = sandbox.project().string();
  request.isolation = "shared";
  auto created = sandbox.create(request);
  ASSERT_TRUE(created.has_value()) << created.error();
  auto exited = sandbox.events().wait_for("\"type\":\"process_exited\"");
  ASSERT_TRUE(exited.has_value());
  EXPECT_THAT(*exited, ::testing::HasSubstr("--dangerously-skip-permissions cannot be used with root/sudo privileges"));
}

}  // namespace real_cli_session_test
}  // namespace qz::session_flows
