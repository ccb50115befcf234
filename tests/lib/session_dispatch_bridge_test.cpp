// Prompt dispatch and the live-session commands driven through the shell
// bridge against a live session whose agent is the fake Claude Code CLI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "agents/app_state.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/approval_server/approval_server.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_provider.hpp"
#include "ipc/command_table.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"
#include "project_context/context_manager.hpp"
#include "recall/recall_service.hpp"
#include "session_flows/control/permission_mode_change.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "settings/narrow_readers.hpp"
#include "storage/query/query.hpp"
#include "support/bridge_test_client.hpp"
#include "support/event_frames.hpp"
#include "support/live_fake_session.hpp"
#include "support/managed_team_service.hpp"
#include "support/process_wait.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::lib::session_dispatch_bridge_test {
namespace {

namespace http = boost::beast::http;
using qz::testing::TestEventStream;
using qz::testing::TestHttpConnection;
using ::testing::HasSubstr;

constexpr const char* kSession = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
constexpr auto kWait = std::chrono::seconds(20);

std::string json_text(const std::string& text) { return "\"" + text + "\""; }

class SessionDispatchBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(project());
    std::filesystem::create_directories(record());
    std::filesystem::create_directories(root_.path() / "runtime");
    runtime_ = rt::Runtime::start(2);
    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(register_commands(*table).has_value());
    app_.create_window("main");
    state_->approval_broker = std::make_shared<agents::ApprovalBroker>();
    app_.state().manage(state_);
    qz::testing::manage_team_service(app_.state(), state_);
    app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    app_.state().manage(std::make_shared<session_flows::ApprovalDecisionLedger>());
    app_.state().manage(std::make_shared<recall::RecallService>(*state_->database));
    // For update_settings, which the supervised Git integration switch is set by.
    app_.state().manage(std::make_shared<project_context::ContextManager>());
    auto dispatch = make_call_dispatcher(table, runtime_->executor());
    auto started = shell::ShellBridge::start(
        loop_, app_, [dispatch](shell::ShellCall call, shell::CallAnswer answer) { return dispatch(std::move(call), std::move(answer)); },
        shell::BridgeOptions{});
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
    loop_thread_ = std::thread([this] { loop_.run(); });
  }

  void TearDown() override {
    qz::testing::block_on(runtime_->executor(), [this]() -> boost::asio::awaitable<void> {
      auto agents = co_await state_->live_agents.lock();
      for (auto& entry : *agents) co_await entry.second->shutdown();
      agents->clear();
    }());
    std::promise<void> stopped;
    loop_.post([&] {
      bridge_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    loop_.stop();
    loop_thread_.join();
    bridge_.reset();
    approval_server_.reset();
    runtime_->shutdown();
  }

  std::filesystem::path project() const { return root_.path() / "project"; }

  // One coding document of the project, on deploying the parser.
  void write_deploy_doc() const {
    const auto coding = project() / "docs" / "documentation" / "coding";
    std::filesystem::create_directories(coding);
    std::ofstream(coding / "deploy.md") << "---\nschema_version: 1\nid: doc_deploy\ntitle: Deploying the parser\n"
                                           "category: coding\ncreated_at: 2024-05-01T10:00:00Z\n"
                                           "updated_at: 2024-05-01T10:00:00Z\n---\n\n# Deploying the parser\n\n"
                                           "Run the parser deploy script.\n";
  }

  std::filesystem::path record() const { return root_.path() / "record"; }

  void start_session(bool with_approval_server = false) {
    qz::testing::LiveFakeSession session{kSession, project().string()};
    if (with_approval_server) {
      approval_server::ApprovalServerOptions options;
      options.decision.broker = state_->approval_broker;
      auto server = approval_server::ApprovalServer::start(app_, std::move(options));
      ASSERT_TRUE(server.has_value()) << server.error();
      approval_server_ = std::move(*server);
      state_->approval_broker->publish_approval_port(approval_server_->port());
      session.approval_port = approval_server_->port();
    }
    auto started = qz::testing::start_live_fake_session(app_, *state_, runtime_->executor(), session);
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  qz::testing::HttpReply call(const std::string& command, const std::string& body) {
    TestHttpConnection connection(bridge_->port(), 30);
    return connection.request(http::verb::post, "/ipc/" + command, body,
                              {{"Authorization", "Bearer " + bridge_->token()}, {"Content-Type", "application/json"}});
  }

  std::string session_column(const std::string& column) {
    std::string value;
    (void)db_.database()->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::string>("SELECT CAST(" + column + " AS TEXT) FROM sessions WHERE id = ?1",
                                                     std::string(kSession));
      if (read.has_value() && *read) value = **read;
      return {};
    });
    return value;
  }

  bool column_becomes(const std::string& column, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (session_column(column) != expected) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Reads events until one holds `needle`; all frames read so far.
  static std::string read_until(TestEventStream& events, const std::string& needle) {
    return qz::testing::read_frames_until(events, needle, kWait);
  }

  qz::testing::ScopedTempDir root_;
  qz::testing::ScopedEnv home_{"HOME", root_.path().string()};
  qz::testing::ScopedEnv data_{"QUILLARBOR_APP_DATA_DIR", (root_.path() / "data").string()};
  qz::testing::ScopedEnv sessions_home_{"QUILLARBOR_HOME", (root_.path() / "qhome").string()};
  qz::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", (root_.path() / "runtime").string()};
  qz::testing::ScopedEnv record_{"FAKE_CLAUDE_RECORD", record().string()};
  qz::testing::SessionDatabase db_;
  std::unique_ptr<rt::Runtime> runtime_;
  shell::MainLoop loop_;
  shell::ApplicationHandle app_;
  std::shared_ptr<agents::AppState> state_ = std::make_shared<agents::AppState>(db_.database());
  std::unique_ptr<shell::ShellBridge> bridge_;
  std::unique_ptr<approval_server::ApprovalServer> approval_server_;
  std::thread loop_thread_;
};

// A prompt reaches the agent's stdin: the answer is null at once, the turn's
// chat events and its completion follow on /events, the row is marked as
// having had activity and the CLI's conversation id becomes readable.
TEST_F(SessionDispatchBridgeTest, PromptReachesTheAgentAndItsTurnCompletes) {
  start_session();
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  auto sent = call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"hello"})");
  EXPECT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.body, "null");
  const std::string seen = read_until(events, "turn_complete");
  EXPECT_THAT(seen, HasSubstr(std::string("\"event\":\"claude-chat-") + kSession + "\""));
  EXPECT_THAT(seen, HasSubstr("turn_complete"));
  // Nothing waits for the activity flag's write, so it may land after the turn.
  EXPECT_TRUE(column_becomes("had_activity", "1"));

  auto alive = call("check_process_alive", std::string(R"({"sessionId":")") + kSession + R"("})");
  EXPECT_EQ(alive.body, "true");
  auto cli_id = call("get_durable_cli_session_id", std::string(R"({"sessionId":")") + kSession + R"("})");
  EXPECT_EQ(cli_id.body, json_text("9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a"));
  EXPECT_EQ(call("interrupt_session", std::string(R"({"sessionId":")") + kSession + R"("})").body, "null");
  EXPECT_EQ(call("initialize_session", std::string(R"({"sessionId":")") + kSession + R"("})").body, "null");
}

// A content block whose integer tag lies beyond 64 bits is a kind of block
// this core does not know, so the message around it still reaches the chat;
// a tag written as a float fails its line, whose text never shows.
TEST_F(SessionDispatchBridgeTest, AContentBlockTaggedBeyond64BitsIsSkippedAndItsMessageShown) {
  const auto message = [](const std::string& tag, const std::string& text) {
    return R"({"type":"assistant","message":{"id":"msg_w","type":"message","role":"assistant","model":"claude-test",)"
           R"("content":[{"type":)" + tag + R"(},{"type":"text","text":")" + text +
           R"("}]},"session_id":"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a"})"
           "\n";
  };
  const auto turn_lines = root_.path() / "turn-lines";
  qz::testing::write_text_file(turn_lines, message("1e30", "after a float tag") +
                                               message("18446744073709551616", "after a wide tag") +
                                               message("-18446744073709551616", "after a negative tag"));
  qz::testing::ScopedEnv lines{"FAKE_CLAUDE_TURN_LINES", turn_lines.string()};
  start_session();
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  ASSERT_EQ(call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"hello"})").body, "null");
  const std::string seen = read_until(events, "turn_complete");
  EXPECT_THAT(seen, HasSubstr("after a wide tag"));
  EXPECT_THAT(seen, ::testing::Not(HasSubstr("after a float tag")));
  EXPECT_THAT(seen, ::testing::Not(HasSubstr("after a negative tag")));
}

// Waits until the prompts file holds `count` whole lines; the last of them
// ("" on a hang).
std::string wait_for_prompt(const std::filesystem::path& prompts, std::size_t count) {
  const auto whole_lines = [count](const std::string& text) {
    return static_cast<std::size_t>(std::ranges::count(text, '\n')) >= count;
  };
  const std::string text = qz::testing::wait_for_file_text(prompts, whole_lines, kWait);
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines.size() >= count ? lines[count - 1] : "";
}

// With recall on, the prompt reaches the agent behind a brief of the notes on
// the path it names (without a selection key every note goes in), and the
// enrichment is logged; with recall off the prompt goes as typed.
TEST_F(SessionDispatchBridgeTest, RecallPutsABriefBeforeThePrompt) {
  qz::testing::write_text_file(project() / ".recall/notes/landmines/retry.md",
                               "---\nid: retry\ntype: landmine\ntrust: high\ndiscovered: 2025-03-07\n"
                               "source_paths: [src/a.rs]\n---\n# Retries storm\n\nBack off first.\n");
  qz::testing::write_text_file(project() / ".recall/notes/patterns/cache.md",
                               "---\nid: cache\ntype: pattern\ntrust: medium\ndiscovered: 2025-03-07\n"
                               "source_paths: [src/a.rs]\n---\n# Cache per request\n\nKeep it small.\n");
  const std::string project_path = json::to_string(json::Value(project().string()));
  ASSERT_EQ(call("recall_reindex", R"({"projectPath":)" + project_path + "}").status, 200);
  std::filesystem::create_directories(root_.path() / "data");
  std::ofstream(root_.path() / "data" / "settings.json") << R"({"recall":{"enabled":true,"mode":"suggested"}})";
  start_session();
  const std::string prompt = std::string(R"({"sessionId":")") + kSession + R"(","prompt":"fix src/a.rs"})";
  ASSERT_EQ(call("send_message", prompt).body, "null");
  const std::string sent = wait_for_prompt(record() / "prompts", 1);
  EXPECT_THAT(sent, HasSubstr("<!-- RECALL BRIEF (auto-injected; project memory) -->"));
  EXPECT_THAT(sent, HasSubstr("### Retries storm _(note:retry"));
  EXPECT_THAT(sent, HasSubstr("### Cache per request _(note:cache"));
  EXPECT_THAT(sent, HasSubstr("<!-- /RECALL BRIEF -->\\n\\nfix src/a.rs"));
  const std::string logged = call("recall_get_enrichments", R"({"projectPath":)" + project_path + "}").body;
  EXPECT_THAT(logged, HasSubstr(R"("promptSummary":"fix src/a.rs","notesInjectedJson":"[\"retry\",\"cache\"]")"));

  std::ofstream(root_.path() / "data" / "settings.json") << R"({"recall":{"enabled":false}})";
  std::filesystem::remove(record() / "prompts");
  ASSERT_EQ(call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"plain"})").body, "null");
  EXPECT_THAT(wait_for_prompt(record() / "prompts", 1), ::testing::Not(HasSubstr("RECALL BRIEF")));
  EXPECT_EQ(call("recall_get_enrichments", R"({"projectPath":)" + project_path + "}").body, logged);
  std::filesystem::remove(root_.path() / "data" / "settings.json");
}

// The selection model may pick a note without saying why: its one answer is
// taken as given (the note under the authority it chose, no reason line), not
// refused and asked again.
TEST_F(SessionDispatchBridgeTest, ASelectionWithoutAReasonIsTakenAtTheFirstAnswer) {
  qz::testing::write_text_file(project() / ".recall/notes/patterns/cache.md",
                               "---\nid: cache\ntype: pattern\ntrust: medium\ndiscovered: 2025-03-07\n"
                               "source_paths: [src/a.rs]\n---\n# Cache per request\n\nKeep it small.\n");
  const std::string project_path = json::to_string(json::Value(project().string()));
  ASSERT_EQ(call("recall_reindex", R"({"projectPath":)" + project_path + "}").status, 200);
  qz::testing::FakeProvider provider(qz::testing::ProviderAnswer::json(
      200,
      R"({"content":[{"type":"text","text":"{\"selected\":[{\"id\":\"cache\",\"authority\":\"constraint\"}]}"}],)"
      R"("usage":{"input_tokens":10,"output_tokens":5}})",
      "OK"));
  qz::testing::ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", provider.url());
  std::filesystem::create_directories(root_.path() / "data");
  std::ofstream(root_.path() / "data" / "settings.json")
      << R"({"recall":{"enabled":true,"mode":"suggested","enricherProvider":"anthropic","enricherModel":"m",)"
      << R"("staleThresholdDays":0},)"
      << R"("apiKeys":{"anthropic":"test-key"}})";
  start_session();
  ASSERT_EQ(call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"fix src/a.rs"})").body,
            "null");
  const std::string sent = wait_for_prompt(record() / "prompts", 1);
  EXPECT_THAT(sent, HasSubstr("## [CONSTRAINTS — obey]"));
  EXPECT_THAT(sent, HasSubstr("### Cache per request _(note:cache"));
  EXPECT_THAT(sent, ::testing::Not(HasSubstr("Why here")));
  EXPECT_EQ(provider.requests().size(), 1U);
  std::filesystem::remove(root_.path() / "data" / "settings.json");
}

// A vault that holds only its manifest still puts a brief before the prompt;
// one that holds only a journal, with no note and no manifest, adds nothing,
// and the enrichment is logged all the same.
TEST_F(SessionDispatchBridgeTest, AManifestAloneMakesABriefAndAJournalAloneDoesNot) {
  qz::testing::write_text_file(project() / ".recall/MANIFEST.md", "Payments service; money is kept in cents.\n");
  std::filesystem::create_directories(root_.path() / "data");
  std::ofstream(root_.path() / "data" / "settings.json") << R"({"recall":{"enabled":true,"mode":"suggested"}})";
  start_session();
  ASSERT_EQ(call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"fix src/a.rs"})").body,
            "null");
  const std::string sent = wait_for_prompt(record() / "prompts", 1);
  EXPECT_THAT(sent, HasSubstr("<!-- RECALL BRIEF (auto-injected; project memory) -->"));
  EXPECT_THAT(sent, HasSubstr("## Project manifest\\n\\nPayments service; money is kept in cents."));
  EXPECT_THAT(sent, HasSubstr("<!-- /RECALL BRIEF -->\\n\\nfix src/a.rs"));

  std::filesystem::remove(project() / ".recall/MANIFEST.md");
  // Today's and yesterday's files, whichever day the clock turns to meanwhile.
  const auto now = std::chrono::system_clock::now();
  for (const auto day : {now, now - std::chrono::hours(24)}) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(day);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.md", &utc);
    qz::testing::write_text_file(project() / ".recall/journal" / name, "- merged the retry fix\n");
  }
  ASSERT_EQ(call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"plain"})").body, "null");
  const std::string plain = wait_for_prompt(record() / "prompts", 2);
  EXPECT_THAT(plain, HasSubstr("plain"));
  EXPECT_THAT(plain, ::testing::Not(HasSubstr("RECALL BRIEF")));
  const std::string project_path = json::to_string(json::Value(project().string()));
  const std::string logged = call("recall_get_enrichments", R"({"projectPath":)" + project_path + "}").body;
  EXPECT_THAT(logged, HasSubstr(R"("promptSummary":"plain","notesInjectedJson":"[]")"));
  std::filesystem::remove(root_.path() / "data" / "settings.json");
}

// A project with documentation: the prompt the agent receives carries the
// ranked documentation block in front of the user's text.
TEST_F(SessionDispatchBridgeTest, APromptCarriesTheProjectsDocumentation) {
  write_deploy_doc();
  start_session();
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  auto sent = call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"deploy the parser"})");
  EXPECT_EQ(sent.body, "null");
  (void)read_until(events, "turn_complete");
  const std::string prompts = qz::testing::read_text_file(record() / "prompts");
  EXPECT_THAT(prompts, HasSubstr("<project_documentation>"));
  EXPECT_THAT(prompts, HasSubstr("Deploying the parser"));
  EXPECT_THAT(prompts, HasSubstr("deploy the parser"));
}

// The names of the entries opened in a watched folder since the last call.
std::vector<std::string> opened_names(int watch) {
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// A prompt to a session whose settings did not change does not open
// settings.json again, though it takes the settings locks as every load
// does; an edit made outside the core, in place and of the same size, is seen
// by the next prompt, which reads the file again.
TEST_F(SessionDispatchBridgeTest, APromptReadsTheSettingsFileOnlyWhenItChanged) {
  write_deploy_doc();
  const auto data = root_.path() / "data";
  const auto settings_file = data / "settings.json";
  std::filesystem::create_directories(data);
  // Migrated already, so that reading it rewrites nothing.
  std::ofstream(settings_file) << R"({"documentationEnabled":false,"rirudUviOptInMigrated":true})";
  start_session();
  // A file changed within the last two seconds is read on every load: only a
  // still file is kept.
  struct stat info {};
  ASSERT_EQ(::stat(settings_file.c_str(), &info), 0);
  const auto changed =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
  std::this_thread::sleep_until(changed + std::chrono::milliseconds(2100));

  const std::string prompt = std::string(R"({"sessionId":")") + kSession + R"(","prompt":"deploy the parser"})";
  const auto prompts = record() / "prompts";
  ASSERT_EQ(call("send_message", prompt).body, "null");
  EXPECT_THAT(wait_for_prompt(prompts, 1), ::testing::Not(HasSubstr("<project_documentation>")));

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, data.c_str(), IN_OPEN), 0);
  ASSERT_EQ(call("send_message", prompt).body, "null");
  EXPECT_THAT(wait_for_prompt(prompts, 2), ::testing::Not(HasSubstr("<project_documentation>")));
  const std::vector<std::string> opened = opened_names(watch);
  EXPECT_THAT(opened, ::testing::Not(::testing::Contains("settings.json")));
  EXPECT_THAT(opened, ::testing::Contains("settings.lock"));

  struct stat before_edit {};
  ASSERT_EQ(::stat(settings_file.c_str(), &before_edit), 0);
  std::ofstream(settings_file) << R"({"documentationEnabled":true ,"rirudUviOptInMigrated":true})";
  struct stat after_edit {};
  ASSERT_EQ(::stat(settings_file.c_str(), &after_edit), 0);
  ASSERT_EQ(after_edit.st_ino, before_edit.st_ino);
  ASSERT_EQ(after_edit.st_size, before_edit.st_size);
  (void)opened_names(watch);
  ASSERT_EQ(call("send_message", prompt).body, "null");
  EXPECT_THAT(wait_for_prompt(prompts, 3), HasSubstr("<project_documentation>"));
  EXPECT_THAT(opened_names(watch), ::testing::Contains("settings.json"));
  ::close(watch);
}

// Without settings.json a prompt keeps the built-in settings while the data
// folder stays as it was (under the settings locks, as every load), and a
// settings.json that another core writes there, by replacing rename or in
// place, is seen by the next prompt.
TEST_F(SessionDispatchBridgeTest, APromptWithoutSettingsFileSeesOneWrittenByAnotherCore) {
  write_deploy_doc();
  const auto data = root_.path() / "data";
  const auto settings_file = data / "settings.json";
  std::filesystem::create_directories(data);
  start_session();
  const std::string prompt = std::string(R"({"sessionId":")") + kSession + R"(","prompt":"deploy the parser"})";
  const auto prompts = record() / "prompts";
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, data.c_str(), IN_OPEN), 0);
  // The folder is trusted by its stamp only once it has been still for
  // longer than any tick of the file-system clock.
  auto wait_until_data_folder_still = [&] {
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    std::this_thread::sleep_until(changed + std::chrono::milliseconds(2100));
  };
  const std::string documentation_off = R"({"documentationEnabled":false,"rirudUviOptInMigrated":true})";
  const std::vector<std::pair<std::string, std::function<void()>>> writers = {
      {"replacing rename",
       [&] {
         std::ofstream(data / "settings.json.tmp") << documentation_off;
         std::filesystem::rename(data / "settings.json.tmp", settings_file);
       }},
      {"in place", [&] { std::ofstream(settings_file) << documentation_off; }},
  };
  std::size_t sent = 0;
  auto send_with_documentation = [&] {
    ASSERT_EQ(call("send_message", prompt).body, "null");
    EXPECT_THAT(wait_for_prompt(prompts, ++sent), HasSubstr("<project_documentation>"));
  };
  for (const auto& [how, write] : writers) {
    SCOPED_TRACE(how);
    std::filesystem::remove(settings_file);
    // The first read under the locks may make settings.lock, a change of
    // the folder of its own.
    send_with_documentation();
    wait_until_data_folder_still();
    send_with_documentation();
    (void)opened_names(watch);
    send_with_documentation();
    EXPECT_THAT(opened_names(watch), ::testing::Contains("settings.lock"));
    write();
    ASSERT_EQ(call("send_message", prompt).body, "null");
    EXPECT_THAT(wait_for_prompt(prompts, ++sent), ::testing::Not(HasSubstr("<project_documentation>")));
  }
  ::close(watch);
}

// A prompt that no document matches carries the catalogue instead, built
// from the walk of the documentation tree that the search made: it opens the
// tree's folders as often as a prompt that the search answers.
TEST_F(SessionDispatchBridgeTest, APromptNoDocumentMatchesCarriesTheCatalogueFromTheSameWalk) {
  write_deploy_doc();
  start_session();
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (project() / "docs" / "documentation").c_str(), IN_OPEN), 0);
  const auto coding_opens = [watch] {
    const std::vector<std::string> opened = opened_names(watch);
    return std::count(opened.begin(), opened.end(), "coding");
  };
  const auto send = [&](const std::string& text) {
    const std::string body = std::string(R"({"sessionId":")") + kSession + R"(","prompt":")" + text + R"("})";
    return call("send_message", body).body;
  };
  const auto prompts = record() / "prompts";

  ASSERT_EQ(send("deploy the parser"), "null");
  EXPECT_THAT(wait_for_prompt(prompts, 1), HasSubstr("<project_documentation>"));
  const auto searched = coding_opens();
  EXPECT_GT(searched, 0);

  ASSERT_EQ(send("kettle descaling schedule"), "null");
  const std::string sent = wait_for_prompt(prompts, 2);
  EXPECT_THAT(sent, HasSubstr("<project_documentation_catalogue>"));
  EXPECT_THAT(sent, HasSubstr("Deploying the parser"));
  EXPECT_THAT(sent, ::testing::Not(HasSubstr("<project_documentation>")));
  EXPECT_EQ(coding_opens(), searched);
  ::close(watch);
}

// Each refusal of dispatch answers its own text and nothing reaches the agent.
TEST_F(SessionDispatchBridgeTest, RefusalsAnswerTheirTexts) {
  start_session();
  const std::string prompt = std::string(R"({"sessionId":")") + kSession + R"(","prompt":"hi"})";
  {
    // A prompt during a close (or any other lifecycle change) is refused at once.
    auto held = agents::begin_session_lifecycle_transition(state_->lifecycle_transitions, kSession);
    ASSERT_TRUE(held.has_value());
    auto busy = call("send_message", prompt);
    EXPECT_EQ(busy.status, 422);
    EXPECT_EQ(busy.body, json_text(std::string("A lifecycle transition is already in progress for session ") + kSession));
  }
  db_.sql(std::string("UPDATE sessions SET team_run_id = 'team-1', team_role = 'worker' WHERE id = '") + kSession + "'");
  // Bound durably to a run that is not live here: refused by the admission.
  EXPECT_EQ(call("send_message", prompt).body,
            json_text(std::string("Session ") + kSession +
                      " belongs to Team run team-1 but has no live admission binding"));
  db_.sql("UPDATE sessions SET team_run_id = NULL, team_role = NULL");

  state_->live_sessions.lock()->at(kSession).status = agents::LiveSessionStatus::kHandoverSource;
  EXPECT_EQ(call("send_message", prompt).body,
            json_text("This session is reserved as a handover source and cannot accept new prompts"));

  const std::string other = "0f1e2d3c-4b5a-4968-8776-655443322110";
  EXPECT_EQ(call("send_message", R"({"sessionId":")" + other + R"(","prompt":"hi"})").body,
            json_text("Session not found: " + other));
  EXPECT_EQ(call("interrupt_session", R"({"sessionId":")" + other + R"("})").body, json_text("Session not found: " + other));
  EXPECT_EQ(call("check_process_alive", R"({"sessionId":")" + other + R"("})").body, "false");
  EXPECT_EQ(call("get_durable_cli_session_id", R"({"sessionId":")" + other + R"("})").body, "null");

  // A spec-writer helper is no live session: the repository it writes in is
  // guarded before its missing agent is reported.
  (*state_->hidden_repository_writers.try_lock())->emplace(other, "/writer-repo");
  // The repository guard asks the ledger while supervised integration is on.
  std::filesystem::create_directories(root_.path() / "data");
  std::ofstream(root_.path() / "data" / "settings.json") << R"({"supervisedGitIntegration":true})";
  settings::reset_supervised_git_switch_cache();
  db_.sql("INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
          "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
          "source_branch, base_branch, intent, status, payload_json, created_at, updated_at) VALUES "
          "('run-2', 1, 1, 'x', 'y', '/writer-repo', 'pk2', '/w2', 'wk2', 'feature', 'main', 'finish_branch', "
          "'active', '{}', 't', 't')");
  EXPECT_EQ(call("send_message", R"({"sessionId":")" + other + R"(","prompt":"hi"})").body,
            json_text("Supervised Git integration run-2 owns this repository/worktree. Continue or safely cancel its "
                      "persistent receipt before running another repository write."));
  std::filesystem::remove(root_.path() / "data" / "settings.json");
  settings::reset_supervised_git_switch_cache();
  db_.sql("UPDATE merge_integration_runs SET status = 'completed'");
  (*state_->hidden_repository_writers.try_lock())->erase(other);

  db_.sql(std::string("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, "
                      "created_at) VALUES ('") +
          kSession + "', 'run', 'step', 1, 'agent_turn', 0)");
  struct Refusal {
    const char* command;
    const char* verb;
  } refusals[] = {{"send_message", "sent a public prompt"}, {"interrupt_session", "interrupted"},
                  {"initialize_session", "initialized"},    {"check_process_alive", "inspected"},
                  {"get_durable_cli_session_id", "inspected"}, {"pause_session_process", "paused"},
                  {"pause_session_for_handover", "reserved as a handover source"}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.command);
    auto refused = call(refusal.command, prompt);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, json_text(std::string("An orchestration-owned session cannot be ") + refusal.verb +
                                      " through the generic session lifecycle; manage or cancel its orchestration run "
                                      "instead"));
  }
  EXPECT_FALSE(std::filesystem::exists(record() / "approval-output"));
}

// An active supervised integration run that owns the session, or the
// project it works in, refuses its prompts only while supervised Git
// integration is switched on; switched off, the prompt reaches the agent.
TEST_F(SessionDispatchBridgeTest, IntegrationOwnershipRefusesPromptsOnlyWhileSwitchedOn) {
  start_session();
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const std::string prompt = std::string(R"({"sessionId":")") + kSession + R"(","prompt":"hi"})";
  const auto switch_to = [this](const char* on) {
    auto saved = call("update_settings", std::string(R"({"settings":{"supervisedGitIntegration":)") + on + "}}");
    ASSERT_EQ(saved.status, 200) << saved.body;
  };
  struct Owner {
    const char* run;
    std::string current_session;
    std::string project;
    std::string refusal;
  } owners[] = {
      {"run-1", kSession, "/p",
       "Supervised Git integration run-1 owns this session. Continue or safely cancel its persistent receipt before "
       "changing the session."},
      {"run-2", "another-session", project().string(),
       "Supervised Git integration run-2 owns this repository/worktree. Continue or safely cancel its persistent "
       "receipt before running another repository write."},
      // A run that owns the folder the project sits in owns the project too,
      // as every other guarded write of that checkout is told.
      {"run-3", "another-session", root_.path().string(),
       "Supervised Git integration run-3 owns this repository/worktree. Continue or safely cancel its persistent "
       "receipt before running another repository write."},
  };
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner.run);
    db_.sql(std::string("INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
                        "current_session_id, project_path, project_path_key, source_worktree_path, "
                        "source_worktree_key, source_branch, base_branch, intent, status, payload_json, created_at, "
                        "updated_at) VALUES ('") +
            owner.run + "', 1, 1, 'x', '" + owner.current_session + "', '" + owner.project +
            "', 'pk', '/w', 'wk', 'feature', 'main', 'finish_branch', 'active', '{}', 't', 't')");
    switch_to("false");
    auto passed = call("send_message", prompt);
    EXPECT_EQ(passed.status, 200) << passed.body;
    EXPECT_EQ(passed.body, "null");
    if (passed.status == 200) EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));

    switch_to("true");
    auto refused = call("send_message", prompt);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, json_text(owner.refusal));
    db_.sql("UPDATE merge_integration_runs SET status = 'completed'");
  }
}

// A prompt waits for its session's prompt lock and for the worktree
// lifecycle gate while another holder has them, but only after the checks
// that come before each: an orchestration-owned session is refused before
// the prompt lock, a session in a lifecycle change before the gate.
TEST_F(SessionDispatchBridgeTest, BusyLocksAreWaitedForAfterTheRefusalsBeforeThem) {
  start_session();
  const std::string prompt = std::string(R"({"sessionId":")") + kSession + R"(","prompt":"hi"})";
  auto prompt_lock = agents::session_message_lock(state_->message_locks, kSession);
  ASSERT_TRUE(prompt_lock.has_value());
  for (sync::AsyncMutex* lock : {prompt_lock->get(), state_->worktree_lifecycle_gate.get()}) {
    auto held = lock->try_lock();
    ASSERT_TRUE(held.has_value());
    auto pending = std::async(std::launch::async, [&] { return call("send_message", prompt); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held->unlock();
    EXPECT_EQ(pending.get().body, "null");
  }
  {
    auto gate = state_->worktree_lifecycle_gate->try_lock();
    auto claim = agents::begin_session_lifecycle_transition(state_->lifecycle_transitions, kSession);
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(call("send_message", prompt).body,
              json_text(std::string("A lifecycle transition is already in progress for session ") + kSession));
  }
  db_.sql(std::string("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, "
                      "created_at) VALUES ('") +
          kSession + "', 'run', 'step', 1, 'agent_turn', 0)");
  auto turn = (*prompt_lock)->try_lock();
  EXPECT_EQ(call("send_message", prompt).body,
            json_text("An orchestration-owned session cannot be sent a public prompt through the generic session "
                      "lifecycle; manage or cancel its orchestration run instead"));
}

// While another operation holds the database, a prompt waits for it on the
// blocking pool, not on the main thread: the bridge's loop runs other work
// meanwhile, and the prompt goes through once the database is let go.
TEST_F(SessionDispatchBridgeTest, APromptWaitingForTheDatabaseLeavesTheMainThreadFree) {
  start_session();
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    (void)db_.database()->with_connection([&](storage::Connection&) -> Result<void> {
      holding.set_value();
      release.get_future().wait();
      return {};
    });
  });
  holding.get_future().wait();
  auto pending = std::async(std::launch::async, [&] {
    return call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"hello"})");
  });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  std::promise<void> loop_ran;
  loop_.post([&] { loop_ran.set_value(); });
  EXPECT_EQ(loop_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  holder.join();
  EXPECT_EQ(pending.get().body, "null");
  EXPECT_THAT(wait_for_prompt(record() / "prompts", 1), HasSubstr("hello"));
}

// The fake's Bash hook parks on the approval server; the user's answer is
// delivered once, repeated as "delivered", refused when it contradicts, and
// an id nobody owns is "unknown".
TEST_F(SessionDispatchBridgeTest, ToolApprovalIsDeliveredToTheWaitingHookOnce) {
  qz::testing::ScopedEnv hooks{"FAKE_CLAUDE_RUN_HOOKS", "1"};
  start_session(true);
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  EXPECT_EQ(call("send_message", std::string(R"({"sessionId":")") + kSession + R"(","prompt":"run ls"})").body, "null");
  const std::string seen = read_until(events, "tool-approval-request");
  const auto data = seen.find("data: ");
  ASSERT_NE(data, std::string::npos) << seen;
  auto frame = json::parse(seen.substr(data + 6, seen.find('\n', data) - data - 6));
  ASSERT_TRUE(frame.has_value()) << seen;
  const json::Value* payload = frame->find("payload");
  ASSERT_NE(payload, nullptr);
  const json::Value* id = payload->find("requestId");
  ASSERT_TRUE(id != nullptr && id->is_string()) << seen;
  const std::string request_id = *id->as_string();

  const std::string approve = R"({"requestId":")" + request_id + R"(","approved":true})";
  EXPECT_EQ(call("resolve_tool_approval", approve).body, json_text("delivered"));
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));
  EXPECT_THAT(qz::testing::read_text_file(record() / "approval-output"), HasSubstr("allow"));
  EXPECT_EQ(call("resolve_tool_approval", approve).body, json_text("delivered"));
  auto contradicting = call("resolve_tool_approval", R"({"requestId":")" + request_id + R"(","approved":true,"reason":""})");
  EXPECT_EQ(contradicting.status, 422);
  EXPECT_EQ(contradicting.body, json_text("Failed to deliver approval " + request_id + " to Claude: Protocol error: approval " +
                                          request_id + " was already delivered with a different decision"));
  EXPECT_EQ(call("resolve_tool_approval", R"({"requestId":"nobody","approved":false,"reason":null})").body,
            json_text("unknown"));
}

// A confirmed mode change is answered by the CLI's control_response through
// the message router: the mode is stored and nothing stays registered.
TEST_F(SessionDispatchBridgeTest, ConfirmedModeChangeIsAcknowledgedByTheCli) {
  start_session();
  auto changed = qz::testing::block_on(
      runtime_->executor(),
      session_flows::change_session_permission_mode(*state_, kSession, agents::PermissionMode::kPlan, true));
  EXPECT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(state_->session_modes.lock()->at(kSession), agents::PermissionMode::kPlan);
  EXPECT_TRUE(state_->pending_control_requests.lock()->empty());
  EXPECT_TRUE(state_->permission_mode_waiters.lock()->empty());
}

// Pausing stops the agent and keeps the session; the handover pause
// reserves it durably first, after which prompts and ordinary pauses are
// refused.
TEST_F(SessionDispatchBridgeTest, PausesStopTheAgentAndKeepTheSession) {
  start_session();
  const std::string id = std::string(R"({"sessionId":")") + kSession + R"("})";
  EXPECT_EQ(call("pause_session_process", id).body, "null");
  EXPECT_EQ(call("check_process_alive", id).body, "false");
  EXPECT_EQ(state_->live_sessions.lock()->at(kSession).status, agents::LiveSessionStatus::kIdle);
  EXPECT_EQ(call("pause_session_process", id).body, "null");
  EXPECT_EQ(session_column("status"), "connected");

  EXPECT_EQ(call("pause_session_for_handover", id).body, "null");
  EXPECT_EQ(session_column("status"), "handover-source");
  EXPECT_EQ(session_column("was_open"), "1");
  EXPECT_EQ(call("pause_session_process", id).body,
            json_text("This session is reserved as a handover source and cannot be paused normally"));
  EXPECT_EQ(call("pause_session_for_handover", id).body, json_text("Session is already reserved as a handover source"));
  EXPECT_EQ(call("pause_session_process", R"({"sessionId":"unknown"})").body, json_text("Session not found"));
}

// The handover reservation is written before the agent is stopped.
TEST_F(SessionDispatchBridgeTest, HandoverPauseOfARunningAgentWritesTheRowFirst) {
  start_session();
  const std::string id = std::string(R"({"sessionId":")") + kSession + R"("})";
  EXPECT_EQ(call("pause_session_for_handover", id).body, "null");
  EXPECT_EQ(call("check_process_alive", id).body, "false");
  EXPECT_EQ(session_column("status"), "handover-source");
  EXPECT_EQ(state_->live_sessions.lock()->at(kSession).status, agents::LiveSessionStatus::kHandoverSource);
}

}  // namespace
}  // namespace qz::lib::session_dispatch_bridge_test
