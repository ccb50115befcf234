// The commit harvest as the application runs it: a session opened with
// recall on starts the project's commit watcher, which turns HEAD into a
// note written by the (fake) harvester model, a journal line and a harvest
// row that recall_get_harvests lists; a prompt carries the notes the (fake)
// selection model picked; closing the last session stops the watcher.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/recall/recall_subsystem.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "fakes/fake_provider.hpp"
#include "ipc/command_table.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "recall/recall_service.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "sessions/response_only_workspaces.hpp"
#include "support/bridge_test_client.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/managed_team_service.hpp"
#include "support/process_wait.hpp"
#include "support/text_file.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::lib::recall_harvest_bridge_test {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using qz::testing::TestHttpConnection;
using ::testing::HasSubstr;

// Upper bound for one wait; the waits below end as soon as their condition holds.
constexpr auto kWait = std::chrono::seconds(20);

// `answer` inside Gemini's answer envelope.
std::string gemini_envelope(const std::string& answer) {
  // The answer is itself JSON but travels as a string member, so it has to be escaped before it is
  // placed in the envelope.
  std::string text;
  json::write_escaped_string(text, answer);
  return R"({"candidates":[{"content":{"parts":[{"text":)" + text + "}]}}]}";
}

// The harvester gets its note, the brief's selection step picks "cache".
qz::testing::ProviderAnswer answer_for(const qz::testing::ProviderRequest& request) {
  // One provider serves both model steps and tells them apart by this marker in the request body;
  // a request without it is answered as a harvest.
  if (request.body.find("USER PROMPT:") != std::string::npos) {
    return qz::testing::ProviderAnswer::json(
        200, gemini_envelope(R"({"selected":[{"id":"cache","authority":"where-to-look","reason":"same file"}]})"),
        "OK");
  }
  // The slug comes back as the note's file name and noteSlug, and the tag is capitalised so that
  // the test can see it folded to lower case.
  return qz::testing::ProviderAnswer::json(
      200,
      gemini_envelope(R"({"title":"Retry uploads with jitter","id_slug":"retry-uploads",)"
                      R"("body":"## What changed\nsrc/upload.rs retries.","tags":["Retry"]})"),
      "OK");
}

// Assembles the application by hand around a live-session sandbox: real commands, recall service
// and watcher, with a fake provider and a fake agent at the edges. Each test talks to it over HTTP
// through call().
class RecallHarvestBridgeTest : public ::testing::Test {
 protected:
  // The order matters: settings and the commit exist before a session can be opened, and the
  // managed services and recall set-up are in place before the bridge accepts calls.
  void SetUp() override {
    std::ofstream(sandbox_.data_dir() / "settings.json")
        << R"({"recall":{"enabled":true,"mode":"suggested"},"apiKeys":{"gemini":"k-1"}})";
    fs::create_directories(sandbox_.home() / "record");
    // This commit becomes HEAD, the one the watcher is expected to harvest.
    std::ofstream(sandbox_.project() / "upload.rs") << "fn upload() {}\n";
    sandbox_.repo().git("add upload.rs");
    sandbox_.repo().git("commit -q -m 'feat: retry uploads'");

    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(register_commands(*table).has_value());
    app_.create_window("main");
    app_.state().manage(sandbox_.shared_state());
    qz::testing::manage_team_service(app_.state(), sandbox_.shared_state());
    app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    app_.state().manage(std::make_shared<terminal::TerminalPool>());
    app_.state().manage(std::make_shared<session_flows::ApprovalDecisionLedger>());
    app_.state().manage(std::make_shared<sessions::ResponseOnlyWorkspaces>());
    // Works on the sandbox's own database, the same state the commands are given above.
    app_.state().manage(std::make_shared<recall::RecallService>(*sandbox_.state().database));
    // The recall subsystem's own set-up step installs the watcher starter.
    for (const auto& step : subsystems::recall_subsystem().setup) {
      // Only the recall subsystem's steps run here; the other services the commands need are
      // managed one by one above. The steps get the same executor as the dispatcher.
      step.run(ipc::SetupContext{.app = app_, .runtime = sandbox_.runtime().executor()});
    }
    auto started =
        qz::testing::LoopThreadBridge::start(app_, make_call_dispatcher(table, sandbox_.runtime().executor()));
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
  }
  // Takes the bridge down first, while the application, sandbox and provider it serves still
  // exist.
  void TearDown() override { bridge_.reset(); }

  qz::testing::HttpReply call(const std::string& command, const std::string& body) {
    TestHttpConnection connection(bridge_->port(), 30);
    return connection.request(http::verb::post, "/ipc/" + command, body,
                              {{"Authorization", "Bearer " + bridge_->token()}, {"Content-Type", "application/json"}});
  }

  // Members are initialised in declaration order, and later ones read earlier ones: provider_base_
  // needs provider_.url() and record_ needs sandbox_.home(). Keep both sources above their users.
  qz::testing::FakeProvider provider_{&answer_for};
  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv provider_base_{"QUILLARBOR_PROVIDER_API_BASE", provider_.url()};
  qz::testing::ScopedEnv no_title_hook_{"FAKE_CLAUDE_SKIP_TITLE_HOOK", "1"};
  qz::testing::ScopedEnv record_{"FAKE_CLAUDE_RECORD", (sandbox_.home() / "record").string()};
  shell::ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
};

// Follows one session through its life: the harvest of HEAD checked in the list, log, note and
// journal, then a prompt with its brief, then the close. The steps build on each other, since the
// vault the harvest creates is where the later notes are written.
TEST_F(RecallHarvestBridgeTest, ASessionHarvestsHeadAndItsCloseStopsTheWatcher) {
  // Capturing starts before the session is created, so messages logged early by the watcher are
  // not missed.
  log::testing::CaptureLogs logs(log::Level::kDebug);
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  // Keeps the 40 hex digits of the hash and drops the newline git prints after them.
  const std::string head = sandbox_.repo().git_output("rev-parse HEAD").substr(0, 40);

  auto created = call("create_session", R"({"projectPath":)" + project + "}");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = json::parse(created.body)->find("id")->as_string()->c_str();

  std::string listed;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // The harvest runs in the background after create_session has answered, so "[]" means not yet.
  // Any other body, an error included, ends the loop and is judged by the expectation below; on a
  // timeout "[]" itself fails there.
  while (std::chrono::steady_clock::now() < deadline) {
    listed = call("recall_get_harvests", R"({"projectPath":)" + project + "}").body;
    if (listed != "[]") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The list carries the full hash, while the log and journal lines below shorten it to 7 digits.
  EXPECT_THAT(listed, HasSubstr(R"("commitHash":")" + head + R"(","fidelityStatus":"flagged","noteSlug":"retry-uploads","modelUsed":"gemini-3.1-flash-lite")"));
  // The outcome, then the moment in UTC: "(2027-01-03 05:40:12.5 UTC)".
  EXPECT_TRUE(logs.wait_for(log::Level::kInfo, "[recall.watcher] " + head.substr(0, 7) + " → created (", kWait));
  // The wait above matched only the start of the line; this checks the rest. MatchesRegex must
  // match the entire message, hence the leading ".*", and the fraction of a second is optional.
  for (const std::string& message : logs.messages()) {
    if (message.starts_with("[recall.watcher] " + head.substr(0, 7) + " → ")) {
      EXPECT_THAT(message, ::testing::MatchesRegex(".* → created \\([0-9]{4}-[0-9]{2}-[0-9]{2} "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)? UTC\\)"));
    }
  }
  const fs::path vault = sandbox_.project() / ".recall";
  // The model's tags folded to lower case, the lists in their order.
  const std::string note = qz::testing::read_text_file(vault / "notes" / "decisions" / "retry-uploads.md");
  EXPECT_THAT(note, HasSubstr("source_commits:\n  - " + head + "\nprior_occurrences: []\nlinks: []\ntags: [retry]\n"));
  EXPECT_THAT(note, HasSubstr("Retry uploads with jitter"));
  bool journaled = false;
  // Looks through every file in the journal folder, so the test does not depend on how the journal
  // names them.
  for (const auto& entry : fs::directory_iterator(vault / "journal")) {
    journaled = journaled || qz::testing::read_text_file(entry.path())
                                     .find("- `" + head.substr(0, 7) + "` — added: [[retry-uploads]] — Retry uploads "
                                           "with jitter") != std::string::npos;
  }
  EXPECT_TRUE(journaled);
  // Must come before the prompt below, whose selection step calls the same provider. At this point
  // the harvest alone has made a request, exactly one.
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_EQ(provider_.requests()[0].path, "/v1beta/models/gemini-3.1-flash-lite:generateContent");

  // The brief of a prompt naming a file: its landmine always, and of the
  // other notes only the one the selection model picked.
  const auto write_note = [&](const std::string& folder, const std::string& id, const std::string& type,
                              const std::string& title) {
    // All three notes name src/a.rs, the file the prompt mentions, so a path match cannot tell
    // them apart: what leaves "colours" out has to be its type and the model's choice.
    qz::testing::write_text_file(vault / "notes" / folder / (id + ".md"),
                                 "---\nid: " + id + "\ntype: " + type + "\ntrust: high\ndiscovered: 2025-03-07\n"
                                 "source_paths: [src/a.rs]\n---\n# " + title + "\n\nBody of " + id + ".\n");
  };
  write_note("landmines", "retry", "landmine", "Retries storm");
  write_note("patterns", "cache", "pattern", "Cache per request");
  write_note("patterns", "colours", "pattern", "Colour constants");
  // The notes were written straight to disk, behind the application's back, so the index is
  // rebuilt before the prompt relies on it.
  ASSERT_EQ(call("recall_reindex", R"({"projectPath":)" + project + "}").status, 200);
  ASSERT_EQ(call("send_message", R"({"sessionId":")" + id + R"(","prompt":"fix src/a.rs"})").body, "null");
  const fs::path prompts = sandbox_.home() / "record" / "prompts";
  // The fake agent creates its record before it writes the line: wait for
  // the prompt itself, not for the file.
  const std::string sent = qz::testing::wait_for_file_text(
      prompts, [](const std::string& text) { return text.find("fix src/a.rs") != std::string::npos; }, kWait);
  // The fake model selects only "cache", so this landmine is in the brief without having been
  // picked.
  EXPECT_THAT(sent, HasSubstr("### Retries storm _(note:retry"));
  EXPECT_THAT(sent, HasSubstr("### Cache per request _(note:cache"));
  EXPECT_THAT(sent, ::testing::Not(HasSubstr("Colour constants")));
  // The backslashes are literal: the record holds the prompt with its newlines escaped. The brief
  // comes first, then a blank line, then the user's text unchanged.
  EXPECT_THAT(sent, HasSubstr("<!-- /RECALL BRIEF -->\\n\\nfix src/a.rs"));
  // The member is JSON text inside JSON, so its quotes arrive escaped. The landmine is listed
  // ahead of the picked note.
  EXPECT_THAT(call("recall_get_enrichments", R"({"projectPath":)" + project + "}").body,
              HasSubstr(R"("notesInjectedJson":"[\"retry\",\"cache\"]")"));

  // This is the only open session on the project, so closing it must also end the watcher.
  EXPECT_EQ(call("close_session", R"({"sessionId":")" + id + "\"}").status, 200);
  EXPECT_TRUE(logs.wait_for(log::Level::kInfo, "[recall.watcher] stop signal received", kWait));
}

// A `.recall` that is a plain file keeps the watcher from starting; once it
// is a folder, the next session start on the project starts the watcher,
// though the first session is still open.
TEST_F(RecallHarvestBridgeTest, ASessionAfterAFailedVaultOpenStartsTheWatcher) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  const fs::path vault = sandbox_.project() / ".recall";
  // Occupies the vault's path with a plain file, so no folder can be opened or created there.
  qz::testing::write_text_file(vault, "not a folder\n");

  auto first = call("create_session", R"({"projectPath":)" + project + "}");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(logs.wait_for(log::Level::kWarn, "[recall.watcher] vault open failed for ", kWait));
  // Checked only after the failure has been logged; any earlier, the absence of a start message
  // would prove nothing.
  EXPECT_FALSE(logs.contains(log::Level::kInfo, "[recall.watcher] started for "));

  // The test removes the file but makes no folder, so the directory found below was created by the
  // application.
  fs::remove(vault);
  auto second = call("create_session", R"({"projectPath":)" + project + "}");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_TRUE(logs.wait_for(log::Level::kInfo, "[recall.watcher] started for ", kWait));
  EXPECT_TRUE(fs::is_directory(vault));

  // Closes both sessions, the one from before the watcher started included; the stop message is
  // awaited only after the last is closed.
  for (const auto& created : {first, second}) {
    const std::string id = json::parse(created.body)->find("id")->as_string()->c_str();
    EXPECT_EQ(call("close_session", R"({"sessionId":")" + id + "\"}").status, 200);
  }
  EXPECT_TRUE(logs.wait_for(log::Level::kInfo, "[recall.watcher] stop signal received", kWait));
}

}  // namespace
}  // namespace qz::lib::recall_harvest_bridge_test
