#include "agents/codex/codex_session.hpp"

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <mutex>
#include <thread>

#include "agents/claude_code/session/app_state.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::codex {
namespace codex_spawn_test {

using ::testing::HasSubstr;
using ::testing::Not;
using qz::testing::IsOk;

constexpr const char* kSession = "5c2d7e10-4b3a-4f6e-9d8c-1a2b3c4d5e6f";
constexpr auto kWait = std::chrono::seconds(20);

class RecordingInterface : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload);
  }
  std::optional<std::string> wait_for(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& event : events_) {
          if (event.find(needle) != std::string::npos) return event;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class CodexSpawnTest : public ::testing::Test {
 protected:
  CodexSpawnTest() {
    std::filesystem::create_directories(workspace());
    app.set_event_sink(interface);
    app.state().manage(state);
  }
  ~CodexSpawnTest() override { runtime->shutdown(); }

  std::filesystem::path workspace() const { return root.path() / "work"; }
  std::filesystem::path record() const { return root.path() / "wire.jsonl"; }

  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime->executor(), std::move(task));
  }

  Result<std::unique_ptr<CodexAgentSession>, AgentError> spawn(AgentSpawnConfig config = {}) {
    if (config.session_id.empty()) config.session_id = kSession;
    config.workspace_path = workspace().string();
    CodexSpawnOptions options;
    options.monitor_timings = {std::chrono::milliseconds(20), std::chrono::milliseconds(50)};
    options.step_limit = step_limit;
    options.path_value = "/usr/local/bin:/usr/bin:/bin";
    return block_on(spawn_codex_app_server(app, QZ_FAKE_CODEX, std::move(config), options));
  }

  // The lines the fake received so far, once it holds `needle`.
  std::string received(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = qz::testing::read_text_file(record());
      if (text.find(needle) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  qz::testing::ScopedTempDir root;
  qz::testing::ScopedEnv home{"HOME", root.path().string()};
  qz::testing::ScopedEnv codex_home{"CODEX_HOME", (root.path() / "codex-home").string()};
  qz::testing::ScopedEnv data{"QUILLARBOR_APP_DATA_DIR", (root.path() / "data").string()};
  qz::testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (root.path() / "runtime").string()};
  qz::testing::ScopedEnv recorded{"FAKE_CODEX_RECORD", record().string()};
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  std::shared_ptr<RecordingInterface> interface = std::make_shared<RecordingInterface>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::chrono::milliseconds step_limit{15'000};
};

// The first line on the wire is "initialize" with id 0 and no "jsonrpc",
// then "initialized"; a prompt streams its text and ends its turn on
// codex-chat-<id>; shutdown leaves no process.
TEST_F(CodexSpawnTest, ConnectsAndRunsATurn) {
  auto started = spawn();
  ASSERT_THAT(started, IsOk());
  auto& session = **started;
  EXPECT_EQ(session.thread_state()->thread_id(), "thr_fake");
  EXPECT_EQ(session.thread_state()->context_window_override(), 200000U);
  EXPECT_EQ(*session.settings().default_model.lock(), "gpt-fake");
  EXPECT_EQ(*session.settings().service_tier.lock(), (CodexServiceTier{true, "priority"}));

  const auto lines = received("thread/start");
  EXPECT_TRUE(lines.starts_with(
      R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"quillarbor","title":"Quillarbor","version":"1.35.0"},"capabilities":{"experimentalApi":true,"optOutNotificationMethods":[]}}})"
      "\n{\"method\":\"initialized\",\"params\":{}}\n"))
      << lines;
  EXPECT_THAT(lines, Not(HasSubstr("jsonrpc")));
  EXPECT_THAT(lines, HasSubstr(R"("approvalPolicy":"on-request","sandbox":"workspace-write")"));
  EXPECT_TRUE(interface->wait_for(std::string("codex-chat-") + kSession + " {\"type\":\"cli_session_id\""));

  ASSERT_THAT(block_on(session.send_prompt("hi")), IsOk());
  EXPECT_TRUE(interface->wait_for(std::string("codex-chat-") + kSession + " {\"type\":\"text_delta\""));
  EXPECT_TRUE(interface->wait_for("\"type\":\"turn_complete\""));
  EXPECT_THAT(received("turn/start"), HasSubstr(R"("input":[{"type":"text","text":"hi"}])"));

  // Plan mode switches the thread natively and is announced.
  ASSERT_THAT(block_on(session.set_codex_plan_mode(true)), IsOk());
  EXPECT_TRUE(*session.settings().native_plan_mode.lock());
  EXPECT_THAT(received("thread/settings/update"), HasSubstr(R"("collaborationMode":{"mode":"plan","settings":{"model":"gpt-fake")"));
  EXPECT_TRUE(interface->wait_for("\"type\":\"codex_plan_mode_changed\""));

  block_on(session.shutdown());
  EXPECT_FALSE(session.is_running());
}

// An approval request reaches the interface as "Bash"; the answer goes back
// on the same id as {"decision":"accept"}.
TEST_F(CodexSpawnTest, ApprovalAnsweredOnTheSameId) {
  qz::testing::ScopedEnv approval("FAKE_CODEX_APPROVAL", "1");
  auto started = spawn();
  ASSERT_THAT(started, IsOk());
  auto& session = **started;
  ASSERT_THAT(block_on(session.send_prompt("run ls")), IsOk());
  auto request = interface->wait_for("tool-approval-request");
  ASSERT_TRUE(request.has_value());
  EXPECT_THAT(*request, HasSubstr(R"("toolName":"Bash")"));
  // The broker's fresh request id, as the interface received it.
  const std::size_t id_at = request->find(R"("requestId":")");
  ASSERT_NE(id_at, std::string::npos);
  const std::string request_id = request->substr(id_at + 13, 36);
  auto answered = block_on(session.respond_to_approval(request_id, true, std::nullopt));
  ASSERT_THAT(answered, IsOk());
  EXPECT_TRUE(*answered);
  auto again = block_on(session.respond_to_approval(request_id, true, std::nullopt));
  ASSERT_THAT(again, IsOk());
  EXPECT_TRUE(*again);
  auto other = block_on(session.respond_to_approval(request_id, false, std::nullopt));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().display(),
            "Protocol error: approval " + request_id + " was already delivered with a different decision");
  auto unknown = block_on(session.respond_to_approval("codex-nope", true, std::nullopt));
  ASSERT_THAT(unknown, IsOk());
  EXPECT_FALSE(*unknown);
  EXPECT_THAT(received("srv-1\",\"result"), HasSubstr(R"({"id":"srv-1","result":{"decision":"accept"}})"));
  EXPECT_TRUE(interface->wait_for("\"type\":\"turn_complete\""));
  block_on(session.shutdown());
}

// A Codex command's request goes out as sent ({} params, no "jsonrpc"); the
// CLI's -32600 "unknown variant" answer is the capability error.
TEST_F(CodexSpawnTest, CommandRequestOfAnUnknownMethodIsUnsupported) {
  auto started = spawn();
  ASSERT_THAT(started, IsOk());
  auto& session = **started;
  auto request = session.codex_rpc_detached("config/mcpServer/reload", json::Object());
  ASSERT_TRUE(request.has_value());
  auto answered = block_on(std::move(*request));
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().display(),
            "Capability not supported by Codex: codex method `config/mcpServer/reload` not supported by this CLI "
            "version");
  EXPECT_THAT(received("config/mcpServer/reload"), HasSubstr(R"("method":"config/mcpServer/reload","params":{}})"));
  block_on(session.shutdown());
}

TEST_F(CodexSpawnTest, RefusalsBeforeAnyProcess) {
  AgentSpawnConfig tool_free;
  tool_free.response_only = true;
  auto refused = spawn(tool_free);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Capability not supported by Codex: response-only tool-free sessions");

  qz::testing::ScopedEnv signed_out("FAKE_CODEX_SIGNED_OUT", "1");
  auto auth = spawn();
  ASSERT_FALSE(auth.has_value());
  EXPECT_THAT(auth.error().display(),
              HasSubstr("Auth required: OpenAI Codex is not signed in. Run `codex login` in a terminal, then retry."));
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// An app-server that never answers "initialize" is ended and the start fails.
TEST_F(CodexSpawnTest, SilentInitializeTimesOut) {
  qz::testing::ScopedEnv silent("FAKE_CODEX_SILENT", "1");
  step_limit = std::chrono::milliseconds(300);
  auto started = spawn();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().display(), "Protocol error: initialize timed out after 15s");
}

// The monitor reports the app-server's own exit with its code.
TEST_F(CodexSpawnTest, MonitorReportsExitThree) {
  log::testing::CaptureLogs logs(log::Level::kInfo);
  qz::testing::ScopedEnv exit_code("FAKE_CODEX_EXIT", "3");
  auto started = spawn();
  ASSERT_THAT(started, IsOk());
  ASSERT_THAT(block_on((*started)->send_prompt("bye")), IsOk());
  auto exited = interface->wait_for("\"type\":\"process_exited\"");
  ASSERT_TRUE(exited.has_value());
  EXPECT_THAT(*exited, HasSubstr("\"exit_code\":3"));
  EXPECT_TRUE(logs.contains(log::Level::kInfo, std::string("[codex ") + kSession + "] Process exited with code Some(3)"));
  EXPECT_FALSE((*started)->is_running());
}

}  // namespace codex_spawn_test
}  // namespace qz::agents::codex
