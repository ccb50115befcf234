#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>

#include "agents/app_state.hpp"
#include "agents/approval/team_worker_gate.hpp"
#include "agents/codex/approvals/codex_approval_withdrawal.hpp"
#include "agents/codex/codex_cli.hpp"
#include "agents/codex/codex_login_ahead.hpp"
#include "agents/codex/codex_session.hpp"
#include "agents/mcp/mcp_identity.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"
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
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::optional<std::string> wait_for(const std::string& needle,
                                      std::chrono::steady_clock::duration within = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
      {
        std::lock_guard lock(mutex_);
        for (const auto& event : events_) {
          if (event.find(needle) != std::string::npos) return event;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }
  std::size_t count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const std::string& event) {
      return event.find(needle) != std::string::npos;
    }));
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

  Result<std::unique_ptr<CodexAgentSession>, AgentError> spawn(AgentSpawnConfig config = {},
                                                               std::string cli = QZ_FAKE_CODEX) {
    if (config.session_id.empty()) config.session_id = kSession;
    config.workspace_path = workspace().string();
    CodexSpawnOptions options;
    // The clock fallback is beyond every test: each end is seen through the pidfd or the release.
    options.monitor_timings = {std::chrono::hours(1), std::chrono::milliseconds(50)};
    options.step_limit = step_limit;
    options.path_value = "/usr/local/bin:/usr/bin:/bin";
    return block_on(spawn_codex_app_server(app, std::move(cli), std::move(config), options));
  }

  // Starts a session, sends one prompt (the fake asks its scripted request
  // during that turn) and returns what the fake received once the answer to
  // "srv-1" is among it.
  std::string answer_to_scripted_request(const std::string& request, AgentSpawnConfig config = {}) {
    std::filesystem::remove(record());
    qz::testing::ScopedEnv scripted("FAKE_CODEX_SERVER_REQUEST", request);
    auto started = spawn(std::move(config));
    if (!started) return "start failed: " + started.error().display();
    if (auto sent = block_on((*started)->send_prompt("go")); !sent) return "prompt failed: " + sent.error().display();
    std::string lines = received(R"({"id":"srv-1",)");
    block_on((*started)->shutdown());
    return lines;
  }

  // How often the arguments `words` (one a line) were recorded in `args`.
  static std::size_t runs_recorded(const std::filesystem::path& args, std::string_view words) {
    const auto written = qz::testing::read_text_file(args);
    std::size_t runs = 0;
    for (auto at = written.find(words); at != std::string::npos; at = written.find(words, at + 1)) ++runs;
    return runs;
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
  std::shared_ptr<AppState> state = std::make_shared<AppState>(qz::testing::temporary_main_database());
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

// An answer and an interrupt's withdrawal of the turn's questions, released
// together over and over: each question gets one reply on the wire, whoever
// took it.
TEST_F(CodexSpawnTest, AnAnswerRacingTheWithdrawalRepliesOnce) {
  auto started = spawn();
  ASSERT_THAT(started, IsOk());
  auto& session = **started;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    const std::string question = "question-" + std::to_string(round);
    session.thread_state()->insert_pending_server_request(
        question, PendingCodexApproval{rpc::RpcRequestId(std::string("race-") + std::to_string(round)),
                                       "item/commandExecution/requestApproval",
                                       json::Object{{"threadId", "thr_fake"}, {"command", "ls"}},
                                       CodexApprovalKind::kCommandExecution, "item-1"});
    std::latch go(2);
    auto answer = [&]() -> AgentTask<bool> {
      go.arrive_and_wait();
      co_return co_await session.respond_to_approval(question, true, std::nullopt);
    };
    auto answered = boost::asio::co_spawn(runtime->executor(), answer, boost::asio::use_future);
    std::thread interrupt([&] {
      go.arrive_and_wait();
      (void)withdraw_pending_codex_approvals(app, kSession, *session.thread_state(), *session.client());
    });
    interrupt.join();
    ASSERT_THAT(answered.get(), IsOk());
  }
  // The wire keeps its order: once the fake has this request, it has every
  // reply sent before it.
  (void)block_on(session.codex_rpc("fake/after-the-replies", json::Object{}));
  const std::string lines = received("fake/after-the-replies");
  std::vector<std::string> not_once;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "{\"id\":\"race-" + std::to_string(round) + "\",";
    std::size_t replies = 0;
    for (auto at = lines.find(id); at != std::string::npos; at = lines.find(id, at + 1)) ++replies;
    if (replies != 1) not_once.push_back("race-" + std::to_string(round) + ": " + std::to_string(replies));
  }
  EXPECT_THAT(not_once, ::testing::IsEmpty());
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

// The start waits exactly as long as the app-server takes to answer
// "initialize", and no fixed while more: an answer at once is ready in
// moments (inside 3 s however busy the machine), a late answer is still
// waited for, and an app-server that exits before answering fails the start
// with the handshake's own text.
TEST_F(CodexSpawnTest, TheStartEndsAtTheInitializeAnswer) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
    std::optional<std::string> error;
    milliseconds at_least;
    milliseconds below;
  };
  const std::vector<Case> cases = {
      {"answers at once", "FAKE_CODEX_INIT_DELAY_MS", "0", std::nullopt, milliseconds(0), milliseconds(3000)},
      {"answers after 1.5 s", "FAKE_CODEX_INIT_DELAY_MS", "1500", std::nullopt, milliseconds(1500),
       milliseconds(10'000)},
      {"exits unanswered", "FAKE_CODEX_INIT_EXIT", "3", "Protocol error: initialize failed: request was cancelled",
       milliseconds(0), milliseconds(10'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qz::testing::ScopedEnv scripted(c.variable, c.value);
    const auto began = std::chrono::steady_clock::now();
    auto started = spawn();
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    if (c.error) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().display(), *c.error);
      continue;
    }
    ASSERT_THAT(started, IsOk());
    EXPECT_EQ((*started)->thread_state()->thread_id(), "thr_fake");
    block_on((*started)->shutdown());
  }
}

// The monitor reports the app-server's own exit with its code: the turn it
// ran ends once, after one process_error naming what it logged last
// (without its colours).
TEST_F(CodexSpawnTest, MonitorReportsExitThree) {
  log::testing::CaptureLogs logs(log::Level::kInfo);
  qz::testing::ScopedEnv exit_code("FAKE_CODEX_EXIT", "3");
  qz::testing::ScopedEnv said("FAKE_CODEX_STDERR", "\x1b[2m2026-01-01T00:00:00Z\x1b[0m \x1b[31mERROR\x1b[0m auth expired");
  auto started = spawn();
  ASSERT_THAT(started, IsOk());
  ASSERT_THAT(block_on((*started)->send_prompt("bye")), IsOk());
  auto exited = interface->wait_for("\"type\":\"process_exited\"");
  ASSERT_TRUE(exited.has_value());
  EXPECT_THAT(*exited, HasSubstr("\"exit_code\":3,\"stderr_tail\":\"2026-01-01T00:00:00Z ERROR auth expired\""));
  EXPECT_EQ(interface->count("\"type\":\"process_error\""), 1U);
  EXPECT_EQ(interface->count("\"type\":\"turn_complete\""), 1U);
  EXPECT_TRUE(interface->wait_for(
      "\"error\":\"Codex exited unexpectedly (code Some(3)): 2026-01-01T00:00:00Z ERROR auth expired\""));
  EXPECT_TRUE(interface->wait_for("\"stop_reason\":\"error\""));
  EXPECT_TRUE(logs.contains(log::Level::kInfo, std::string("[codex ") + kSession + "] Process exited with code Some(3)"));
  EXPECT_FALSE((*started)->is_running());
}

// Settings changes are announced; a conversation that cannot be restored is
// a notice and a fresh thread, unless the start demands exactly that one.
TEST_F(CodexSpawnTest, SettingsChangesAndLostConversationsAreAnnounced) {
  AgentSpawnConfig resumed;
  resumed.resume_cli_session_id = "thr_gone";
  auto started = spawn(resumed);
  ASSERT_THAT(started, IsOk());
  auto& session = **started;
  EXPECT_TRUE(interface->wait_for(R"({"type":"codex_service_tier_changed","agent_id":"codex","session_id":")" +
                                  std::string(kSession) + R"(","service_tier":"priority"})"));
  EXPECT_TRUE(interface->wait_for(R"("type":"session_notice")"));
  EXPECT_THAT(received("thread/start"), Not(HasSubstr("thread/resume")));

  ASSERT_THAT(block_on(session.set_effort("  High ")), IsOk());
  EXPECT_TRUE(interface->wait_for(R"("type":"effort_changed","agent_id":"codex","session_id":")" +
                                  std::string(kSession) + R"(","effort":"high","success":true,"error":null})"));
  ASSERT_THAT(block_on(session.set_codex_service_tier("standard")), IsOk());
  EXPECT_TRUE(interface->wait_for(R"("service_tier":null})"));
  block_on(session.shutdown());

  resumed.exact_resume = true;
  auto exact = spawn(resumed);
  ASSERT_FALSE(exact.has_value());
  EXPECT_EQ(exact.error().display(), "Protocol error: exact Codex thread thr_gone has no rollout on disk");
}

// A start takes the version the CLI's look-up has just read from the very
// same file instead of running the CLI for it again; a CLI rewritten since
// is asked anew.
TEST_F(CodexSpawnTest, AStartTakesTheVersionItsLookUpJustReadFromTheSameFile) {
  const auto cli = root.path() / "codex";
  std::filesystem::copy_file(QZ_FAKE_CODEX, cli);
  const auto args = root.path() / "args.txt";
  qz::testing::ScopedEnv recorded_args("FAKE_CODEX_ARGS", args.string());
  auto version_runs = [&] { return runs_recorded(args, "--version\n"); };
  auto looked_up = probe_codex_version(cli.string(), agents::default_cli_environment());
  ASSERT_TRUE(looked_up.has_value());
  auto started = spawn({}, cli.string());
  ASSERT_THAT(started, IsOk());
  block_on((*started)->shutdown());
  EXPECT_EQ(version_runs(), 1u);
  EXPECT_THAT(qz::testing::read_text_file(args), HasSubstr("app-server\n"));

  std::filesystem::copy_file(QZ_FAKE_CODEX, cli, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::last_write_time(cli, std::filesystem::last_write_time(cli) + std::chrono::seconds(1));
  auto again = spawn({}, cli.string());
  ASSERT_THAT(again, IsOk());
  block_on((*again)->shutdown());
  EXPECT_EQ(version_runs(), 2u);
}

// A start takes the "signed in" its creation asked ahead of the same file
// once, instead of asking the CLI again; a later start, an answer "not
// signed in" and a CLI rewritten since are asked anew by the start itself.
TEST_F(CodexSpawnTest, AStartTakesTheSignInAnswerAskedAheadOfTheSameFileOnce) {
  const auto cli = root.path() / "codex";
  std::filesystem::copy_file(QZ_FAKE_CODEX, cli);
  const auto args = root.path() / "args.txt";
  qz::testing::ScopedEnv recorded_args("FAKE_CODEX_ARGS", args.string());
  auto sign_in_runs = [&] { return runs_recorded(args, "login\nstatus\n"); };
  auto start_and_stop = [&] {
    auto started = spawn({}, cli.string());
    if (started.has_value()) block_on((*started)->shutdown());
    return started.has_value() ? std::string("started") : started.error().display();
  };
  const auto env = agents::default_cli_environment();

  ask_codex_login_status_ahead(cli.string(), env);
  EXPECT_EQ(start_and_stop(), "started");
  EXPECT_EQ(sign_in_runs(), 1u);
  EXPECT_EQ(start_and_stop(), "started");
  EXPECT_EQ(sign_in_runs(), 2u);

  const auto signed_out = root.path() / "codex-signed-out";
  qz::testing::write_text_file(signed_out, "#!/bin/sh\nif [ \"$1\" = login ]; then printf 'login\\nstatus\\n' >>'" +
                                               args.string() + "'; exit 1; fi\nexec '" + QZ_FAKE_CODEX + "' \"$@\"\n");
  std::filesystem::permissions(signed_out, std::filesystem::perms::owner_all);
  ask_codex_login_status_ahead(signed_out.string(), env);
  auto refused = spawn({}, signed_out.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(), HasSubstr("Auth required: OpenAI Codex is not signed in."));
  EXPECT_EQ(sign_in_runs(), 4u);

  ask_codex_login_status_ahead(cli.string(), env);
  // The question runs on its own; the CLI is replaced (as an update does,
  // beside a run that may still be going) once it has been asked.
  const auto asked_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sign_in_runs() < 5u && std::chrono::steady_clock::now() < asked_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto replacement = root.path() / "codex.new";
  std::filesystem::copy_file(QZ_FAKE_CODEX, replacement);
  std::filesystem::rename(replacement, cli);
  EXPECT_EQ(start_and_stop(), "started");
  EXPECT_EQ(sign_in_runs(), 6u);
}

// A sign-in question asked ahead that the CLI never answered is the start's
// answer too: the start is refused with its text at once instead of waiting
// for the CLI as long again.
TEST_F(CodexSpawnTest, AStartTakesTheFailureOfASignInQuestionAskedAhead) {
  const auto args = root.path() / "args.txt";
  const auto hangs = root.path() / "codex-hangs";
  qz::testing::write_text_file(hangs, "#!/bin/sh\nif [ \"$1\" = login ]; then printf 'login\\nstatus\\n' >>'" +
                                          args.string() + "'; exec sleep 60; fi\nexec '" + QZ_FAKE_CODEX + "' \"$@\"\n");
  std::filesystem::permissions(hangs, std::filesystem::perms::owner_all);

  ask_codex_login_status_ahead(hangs.string(), agents::default_cli_environment());
  auto refused = spawn({}, hangs.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(),
              HasSubstr("could not probe codex login status: `codex login status` did not exit within 5s"));
  EXPECT_EQ(runs_recorded(args, "login\nstatus\n"), 1u);
}

// The project-context capability is the agent's only credential for the
// bridge: it must reach the app-server over its standard input (the thread's
// configuration), never on a command line that every local user can read,
// and no log line may show it.
TEST_F(CodexSpawnTest, ProjectContextCapabilityStaysOffTheCommandLine) {
  constexpr std::string_view kCapability = "Zq3_t0k-en9WmXc2";
  const std::string url = "http://127.0.0.1:4567/pc-mcp/" + std::string(kCapability);
  const auto args = root.path() / "args.txt";
  qz::testing::ScopedEnv recorded_args("FAKE_CODEX_ARGS", args.string());
  log::testing::CaptureLogs logs;
  AgentSpawnConfig config;
  config.internal_mcp_servers = {{"quillarbor_project_context", url}};
  auto started = spawn(config);
  ASSERT_THAT(started, IsOk());
  EXPECT_THAT(received("thread/start"),
              HasSubstr(R"("config":{"mcp_servers.quillarbor_project_context.url":")" + url + R"("})"));
  block_on((*started)->shutdown());

  const auto written = qz::testing::read_text_file(args);
  EXPECT_THAT(written, HasSubstr("--version\n"));
  EXPECT_THAT(written, HasSubstr("app-server\n"));
  EXPECT_THAT(written, Not(HasSubstr(kCapability)));
  EXPECT_TRUE(logs.contains(log::Level::kInfo, "injecting internal MCP server `quillarbor_project_context` at "
                                               "http://127.0.0.1:4567/pc-mcp/<redacted>"));
  for (const auto& message : logs.messages()) EXPECT_THAT(message, Not(HasSubstr(kCapability)));
}

// With the project's allow-list the user's other MCP servers are switched
// off on the command line; a configuration that cannot be read refuses the
// start rather than leave them on.
TEST_F(CodexSpawnTest, McpAllowListScopesTheUsersServers) {
  const auto home = root.path() / "codex-home";
  std::filesystem::create_directories(home);
  qz::testing::write_text_file(home / "config.toml",
                               "[mcp_servers.docs]\ncommand = \"docs-server\"\n\n[mcp_servers.web]\n"
                               "command = \"web-server\"\n");
  const auto args = root.path() / "args.txt";
  qz::testing::ScopedEnv recorded_args("FAKE_CODEX_ARGS", args.string());
  AgentSpawnConfig config;
  config.mcp_allowlist = std::vector<std::string>{mcp_stdio_identity("docs-server", {})};
  auto started = spawn(config);
  ASSERT_THAT(started, IsOk());
  const auto written = qz::testing::read_text_file(args);
  EXPECT_THAT(written, HasSubstr("-c\nmcp_servers.web.enabled=false\n"));
  EXPECT_THAT(written, Not(HasSubstr("mcp_servers.docs.enabled")));
  block_on((*started)->shutdown());

  qz::testing::write_text_file(home / "config.toml", "[mcp_servers.docs]\ncommand = 5\n");
  auto refused = spawn(config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(), HasSubstr("Spawn failed: MCP allow-list could not be applied: "));
}

// The requests the loop answers itself, each on the request's own id.
TEST_F(CodexSpawnTest, RequestsTheLoopAnswersItself) {
  struct Case {
    std::string request;
    std::string reply;
    std::string event;
  };
  const std::vector<Case> cases = {
      {R"({"method":"item/tool/call","params":{"tool":"search","namespace":"web"}})",
       R"({"id":"srv-1","result":{"success":false,"contentItems":[{"type":"inputText","text":"Quillarbor does not implement client-side dynamic tool execution. The tool 'web.search' was not run."}]}})",
       R"("type":"dynamic_tool_call_denied","agent_id":"codex","session_id":")" + std::string(kSession) +
           R"(","tool":"search","namespace":"web"})"},
      {R"({"method":"item/tool/call","params":{}})", "The tool '?' was not run.", R"("tool":"?","namespace":null})"},
      {R"({"method":"account/chatgptAuthTokens/refresh","params":{}})",
       R"({"id":"srv-1","error":{"code":-32603,"message":"Quillarbor cannot refresh ChatGPT tokens yet)",
       R"("type":"auth_token_refresh_requested","agent_id":"codex","session_id":")" + std::string(kSession) +
           R"(","previous_account_id":null,"reason":"unauthorized"})"},
      {R"({"method":"bogus/method","params":{}})",
       R"({"id":"srv-1","error":{"code":-32601,"message":"method not found: bogus/method"}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_THAT(answer_to_scripted_request(c.request), HasSubstr(c.reply));
    if (!c.event.empty()) {
      EXPECT_TRUE(interface->wait_for(c.event));
    }
  }
  EXPECT_FALSE(interface->wait_for("tool-approval-request", std::chrono::milliseconds(0)));
}

class RecordingTeamGate : public TeamWorkerGate {
 public:
  std::optional<TeamBindingVerdict> check_binding(AppState&, const std::string&,
                                                  const std::vector<std::string>& paths) override {
    if (paths.empty()) return TeamBindingVerdict{"run-1", "Codex did not identify a file path for this write", false};
    if (paths.front() == "stale.txt") {
      return TeamBindingVerdict{"run-1", "STALE_BASE: `stale.txt` changed after planning", false};
    }
    return TeamBindingVerdict{"run-1", "Every file is inside this worker's active Team claim", true};
  }
  void interrupt_run_on_stale_base(AppState&, const std::string& run_id) override {
    std::lock_guard lock(mutex);
    interrupted.push_back(run_id);
  }
  bool queue_worker_turn_message(AppState&, const std::string& session_id, const std::string& text) override {
    std::lock_guard lock(mutex);
    messages.push_back(session_id + ": " + text);
    return true;
  }
  // The gate is told after the reply went out: waits until `count`
  // corrections were queued.
  bool wait_for_messages(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (messages.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> interrupted;
};

// A Team worker runs read-only and untrusted; its requests get the Team
// rules' verdict at once, recorded as a team event, a refusal followed by a
// correction for its next turn. The user never sees them.
TEST_F(CodexSpawnTest, TeamWorkerRequestsAreDecidedByTheTeamRules) {
  auto gate = std::make_shared<RecordingTeamGate>();
  state->team_worker_gate = gate;
  const std::string shell = answer_to_scripted_request(
      R"({"method":"item/commandExecution/requestApproval","params":{"threadId":"thr_fake","command":"rm -rf build","cwd":"/w"}})");
  EXPECT_THAT(shell, HasSubstr(R"("approvalPolicy":"untrusted","sandbox":"read-only")"));
  EXPECT_THAT(shell, HasSubstr(R"({"id":"srv-1","result":{"decision":"decline"}})"));
  auto event = interface->wait_for("team:event");
  ASSERT_TRUE(event.has_value());
  EXPECT_THAT(*event, HasSubstr(R"("runId":"run-1")"));
  EXPECT_THAT(*event, HasSubstr(R"("kind":"approval_auto_denied","actorSessionId":")" + std::string(kSession)));
  EXPECT_THAT(*event, HasSubstr(R"(\"toolName\":\"Bash\")"));
  ASSERT_TRUE(gate->wait_for_messages(1));
  {
    std::lock_guard lock(gate->mutex);
    ASSERT_EQ(gate->messages.size(), 1u);
    EXPECT_THAT(gate->messages[0], HasSubstr(std::string(kSession) + ": STRICT approval denied: Team shell command denied ("));
    EXPECT_THAT(gate->messages[0], HasSubstr("\nSTOP: do not retry this write"));
  }

  const std::string edit = answer_to_scripted_request(
      R"({"method":"applyPatchApproval","params":{"callId":"c1","fileChanges":{"src/a.cpp":{"type":"update"}}}})");
  EXPECT_THAT(edit, HasSubstr(R"({"id":"srv-1","result":{"decision":"approved"}})"));
  EXPECT_TRUE(interface->wait_for(R"("kind":"approval_auto_allowed")"));

  // A moved Team base stops the run as well.
  const std::string stale = answer_to_scripted_request(
      R"({"method":"applyPatchApproval","params":{"callId":"c2","fileChanges":{"stale.txt":{"type":"update"}}}})");
  EXPECT_THAT(stale, HasSubstr(R"({"id":"srv-1","result":{"decision":"denied"}})"));
  ASSERT_TRUE(gate->wait_for_messages(2));
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->interrupted, std::vector<std::string>{"run-1"});
    EXPECT_EQ(gate->messages.size(), 2u);
  }
  EXPECT_FALSE(interface->wait_for("tool-approval-request", std::chrono::milliseconds(0)));
}

// The session's own project-context tool runs without a prompt while the
// feature is on; the same request naming another server, or no server, is
// put to the user.
TEST_F(CodexSpawnTest, OwnProjectContextToolIsAllowedWithoutAPrompt) {
  std::filesystem::create_directories(root.path() / "data");
  qz::testing::write_text_file(root.path() / "data" / "settings.json", R"({"projectContext":{"enabled":true}})");
  AgentSpawnConfig config;
  config.internal_mcp_servers = {{"quillarbor_project_context", "http://127.0.0.1:4567/pc-mcp/cap-1"}};
  const std::string own = answer_to_scripted_request(
      R"({"method":"mcpServer/elicitation/request","params":{"serverName":"quillarbor_project_context","toolName":"quillarbor_project_context_query","server":"quillarbor_project_context"}})",
      config);
  EXPECT_THAT(own, HasSubstr(R"({"id":"srv-1","result":{"action":"accept","content":null}})"));
  EXPECT_FALSE(interface->wait_for("tool-approval-request", std::chrono::milliseconds(0)));

  for (const char* server : {R"("other")", "null"}) {
    SCOPED_TRACE(server);
    std::filesystem::remove(record());
    qz::testing::ScopedEnv scripted(
        "FAKE_CODEX_SERVER_REQUEST",
        std::string(R"({"method":"mcpServer/elicitation/request","params":{"serverName":"other","toolName":"quillarbor_project_context_query","server":)") +
            server + "}}");
    auto started = spawn(config);
    ASSERT_THAT(started, IsOk());
    ASSERT_THAT(block_on((*started)->send_prompt("go")), IsOk());
    auto prompted = interface->wait_for("tool-approval-request");
    ASSERT_TRUE(prompted.has_value());
    EXPECT_THAT(*prompted, HasSubstr(R"("toolName":"mcp__other__elicitation")"));
    block_on((*started)->shutdown());
    interface->clear();
  }
}

class EveryoneManaged : public OrchestrationSessionRegistry {
 public:
  [[nodiscard]] bool is_native_managed(std::string_view) const override { return true; }
};

// A prompt nobody could see is answered at once: -32603 when no interface is
// attached, a decline when the session's owner takes its prompts itself.
TEST_F(CodexSpawnTest, PromptsNobodyAnswersHereUnblockTheTurn) {
  constexpr const char* kCommand =
      R"({"method":"item/commandExecution/requestApproval","params":{"threadId":"thr_fake","command":"ls"}})";
  app.set_event_sink(nullptr);
  EXPECT_THAT(answer_to_scripted_request(kCommand),
              HasSubstr(R"({"id":"srv-1","error":{"code":-32603,"message":"Quillarbor lost the approval event for `item/commandExecution/requestApproval` (could not deliver tool-approval-request to the UI). Please retry."}})"));
  app.set_event_sink(interface);

  state->orchestration_sessions = std::make_shared<EveryoneManaged>();
  EXPECT_THAT(answer_to_scripted_request(kCommand), HasSubstr(R"({"id":"srv-1","result":{"decision":"decline"}})"));
  EXPECT_FALSE(interface->wait_for("tool-approval-request", std::chrono::milliseconds(0)));
}

}  // namespace codex_spawn_test
}  // namespace qz::agents::codex
