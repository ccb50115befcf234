// The opt-in tier against the real Claude Code CLI: skipped unless
// QUILLARBOR_REAL_CLAUDE names the installed binary. scripts/test-real-clis
// installs the CLI into a temporary prefix and runs these tests inside a
// network namespace of their own (loopback only), so nothing reaches the
// network; without credentials the CLI still starts, reports its set-up and
// answers control requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/cli_checks.hpp"
#include "agents/claude_code/cli_detection.hpp"
#include "agents/claude_code/process/claude_session.hpp"
#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents::claude_code {
namespace real_cli_test {

using qz::testing::IsOk;

constexpr const char* kSession = "5d0c2b7a-1e4f-4a3b-8c9d-0e1f2a3b4c5d";
constexpr auto kWait = std::chrono::seconds(60);

std::optional<std::string> real_cli() {
  const char* path = std::getenv("QUILLARBOR_REAL_CLAUDE");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

class RecordedEvents : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload);
  }
  bool wait_for(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& event : events_) {
          if (event.find(needle) != std::string::npos) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class RealClaudeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!real_cli()) GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
    std::filesystem::create_directories(root.path() / "work");
    app.set_event_sink(events);
    state->approval_broker = std::make_shared<ApprovalBroker>();
    app.state().manage(state);
  }
  void TearDown() override { runtime->shutdown(); }

  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime->executor(), std::move(task));
  }

  // The raw stream the CLI wrote once a line holding `needle` is in it.
  std::string raw_stream_with(const std::string& needle) {
    const auto log = root.path() / ".quillarbor" / (std::string("raw-stream-") + kSession + ".jsonl");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = qz::testing::read_text_file(log);
      if (text.find(needle) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

  qz::testing::ScopedTempDir root;
  qz::testing::ScopedEnv home{"HOME", root.path().string()};
  qz::testing::ScopedEnv data{"QUILLARBOR_APP_DATA_DIR", (root.path() / "data").string()};
  qz::testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", root.path().string()};
  qz::testing::ScopedEnv raw_log{"QUILLARBOR_RAW_STREAM_LOG", "1"};
  // The CLI refuses to skip permission prompts as root unless told it runs
  // in a sandbox; only this test tier says so, never the product.
  qz::testing::ScopedEnv sandbox{"IS_SANDBOX", "1"};
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(qz::testing::temporary_main_database());
};

TEST_F(RealClaudeCliTest, AuthStatusWithoutCredentialsIsNotSignedIn) {
  CliEnvironment env = default_cli_environment();
  env.home = root.path();
  env.probe_time_limit = std::chrono::seconds(30);
  auto answer = block_on(run_claude_auth_status(*real_cli(), env));
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(*answer, AuthAnswer::kNotSignedIn);
}

// Our command line reaches the CLI's start-up report with the permission
// mode it asks for, and a control request sent on stdin is answered.
TEST_F(RealClaudeCliTest, OurArgumentsReachItsInitAndControlRequestsAreAnswered) {
  struct Case {
    std::optional<std::uint16_t> approval_port;
    std::string permission_mode;
  };
  for (const auto& c : {Case{4321, "bypassPermissions"}, Case{std::nullopt, "default"}}) {
    AgentSpawnConfig config;
    config.session_id = kSession;
    config.workspace_path = (root.path() / "work").string();
    ClaudeSpawnOptions options;
    options.title_helper = "/bin/true";
    auto started = block_on(spawn_claude_process(app, *real_cli(), c.approval_port, config, options));
    ASSERT_THAT(started, IsOk());
    ASSERT_THAT(block_on((*started)->send_prompt("hello")), IsOk());
    EXPECT_TRUE(events->wait_for("\"type\":\"session_init\"")) << c.permission_mode;
    EXPECT_THAT(raw_stream_with("\"subtype\":\"init\""),
                ::testing::HasSubstr("\"permissionMode\":\"" + c.permission_mode + "\""));

    auto request_id =
        block_on((*started)->send_control_request(control_request::SetPermissionMode{"plan"}));
    ASSERT_THAT(request_id, IsOk());
    EXPECT_THAT(raw_stream_with(*request_id), ::testing::HasSubstr("\"control_response\""));
    block_on((*started)->shutdown());
    std::filesystem::remove(root.path() / ".quillarbor" / (std::string("raw-stream-") + kSession + ".jsonl"));
  }
}

}  // namespace real_cli_test
}  // namespace qz::agents::claude_code
