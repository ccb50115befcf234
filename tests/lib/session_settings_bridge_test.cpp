// The per-session settings, the permission-mode and response-only switches,
// the answer to an agent's question and the Codex session commands, driven
// through the shell bridge against sessions whose agents are the fake Claude
// Code CLI (running its hooks against the real approval server) and the
// stand-in Codex CLI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "ipc/command_table.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/dirs/search_path.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "sessions/response_only_workspaces.hpp"
#include "storage/connection.hpp"
#include "support/bridge_test_client.hpp"
#include "support/event_frames.hpp"
#include "support/eventually.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/managed_team_service.hpp"
#include "support/text_file.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::lib::session_settings_bridge_test {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using qz::testing::TestEventStream;
using qz::testing::TestHttpConnection;
using ::testing::HasSubstr;

// Upper bound for one wait on the event stream; read_until hands it to the frame reader.
constexpr auto kWait = std::chrono::seconds(20);

// Builds both sides of the wire. In a request it escapes a value such as the project path, and in
// an expectation it gives the exact body of a string reply, surrounding quotes included:
// quoted("thr_fake") is the ten characters of the JSON string, not the eight of the bare id.
std::string quoted(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

// Fixture in which each command travels over HTTP through the bridge to the real command table,
// while the tests look straight into the same AppState the commands change. Agents are started by
// create_session, which needs the approval port and the environment below to be in place already,
// so SetUp and the member order matter.
class SessionSettingsBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(record());
    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(register_commands(*table).has_value());
    app_.create_window("main");
    // The sandbox's own state object is shared, not a copy, so what a command changes is what
    // state() shows the test afterwards. The other managed objects are the services the registered
    // commands may look up in the application state.
    app_.state().manage(sandbox_.shared_state());
    qz::testing::manage_team_service(app_.state(), sandbox_.shared_state());
    app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    app_.state().manage(std::make_shared<terminal::TerminalPool>());
    app_.state().manage(std::make_shared<session_flows::ApprovalDecisionLedger>());
    app_.state().manage(std::make_shared<sessions::ResponseOnlyWorkspaces>());

    approval_server::ApprovalServerOptions options;
    // The approval server must park hook calls in the same broker the commands use. With a broker
    // of its own, submit_question_answer would find nothing to release and pending_session would
    // not know the request.
    options.decision.broker = sandbox_.state().approval_broker;
    auto server = approval_server::ApprovalServer::start(app_, std::move(options));
    ASSERT_TRUE(server.has_value()) << server.error();
    approval_server_ = std::move(*server);
    // The port exists only once the server has started, and it has to be published before a
    // session is created, since the hooks of its agent call that server.
    sandbox_.state().approval_broker->publish_approval_port(approval_server_->port());

    // The bridge comes last: from here on requests can arrive, and by then the commands' state and
    // the approval port are set. Commands run on the sandbox's runtime.
    auto started =
        qz::testing::LoopThreadBridge::start(app_, make_call_dispatcher(table, sandbox_.runtime().executor()));
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
  }

  void TearDown() override {
    // Reverse of SetUp: the bridge goes first, so no new command arrives while the approval server
    // is being taken down. Both resets also do nothing harmful when SetUp stopped early, as gtest
    // still runs TearDown then and the pointers are null.
    bridge_.reset();
    approval_server_.reset();
  }

  [[nodiscard]] fs::path record() const { return sandbox_.home() / "record"; }
  agents::AppState& state() { return sandbox_.state(); }

  // Opens a connection of its own for each command and blocks until the reply is there, so a test
  // may check state right after it. The token of the running bridge goes along as the bearer
  // credential.
  qz::testing::HttpReply call(const std::string& command, const std::string& body) {
    TestHttpConnection connection(bridge_->port(), 60);
    return connection.request(http::verb::post, "/ipc/" + command, body,
                              {{"Authorization", "Bearer " + bridge_->token()}, {"Content-Type", "application/json"}});
  }

  // A connected session in the project checkout; its id.
  std::string create_session(const std::string& agent = "claude_code") {
    // The path is escaped by quoted, which supplies its own quotes; the agent name is pasted
    // between literal ones and so must need no escaping.
    auto created = call("create_session", R"({"projectPath":)" + quoted(sandbox_.project().string()) +
                                              R"(,"agentId":")" + agent + R"("})");
    // An EXPECT, because the fatal ASSERT forms return void and cannot stand in a function that
    // returns a string. On failure the id comes back empty, which is why callers assert that it is
    // not.
    EXPECT_EQ(created.status, 200) << created.body;
    auto record = json::parse(created.body);
    if (!record.has_value() || record->find("id") == nullptr) return {};
    return *record->find("id")->as_string();
  }

  // The column of the session's row as text ("NULL" when it is NULL).
  std::string column(const std::string& session_id, const std::string& name) {
    // The starting value also remains when no row matches or the query fails, so "NULL" alone does
    // not prove that the row exists.
    std::string value = "NULL";
    (void)state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      // A column name cannot be a bound parameter, so it is pasted in and must be a literal from
      // the test; the id is bound. The cast lets integer flags be compared as text: a set
      // is_pinned reads as "1".
      auto read = connection.query_value<std::string>(
          "SELECT COALESCE(CAST(" + name + " AS TEXT), 'NULL') FROM sessions WHERE id = ?1", session_id);
      if (read.has_value() && *read) value = **read;
      return {};
    });
    return value;
  }

  void sql(const std::string& statement) {
    // The outcome is carried out of the lambda because the lambda returns a Result, where ASSERT
    // cannot be used. The ASSERT below ends only this helper; the calling test goes on, with the
    // failure recorded.
    bool executed = false;
    (void)state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      executed = connection.execute_batch(statement).has_value();
      return {};
    });
    ASSERT_TRUE(executed) << statement;
  }

  // The stand-in Codex CLI as ~/.local/bin/codex, recording its wire.
  void install_codex() {
    // Has to run before the first Codex session is created: the link must exist when the search
    // path is computed again, or the new folder entry is not taken in.
    fs::create_symlink(QZ_FAKE_CODEX, sandbox_.home() / ".local" / "bin" / "codex");
    // The search path takes in the user's tool folders that exist now.
    (void)platform::compute_augmented_path();
  }
  [[nodiscard]] fs::path codex_wire() const { return sandbox_.home() / "codex-wire.jsonl"; }

  // How many lines of the stand-in Codex CLI's record hold `needle`.
  static std::size_t count_lines(const fs::path& path, const std::string& needle) {
    // Counts lines, not occurrences: a line holding the needle twice adds one. As the record has
    // one message per line, this is the number of matching messages.
    std::size_t found = 0;
    std::istringstream lines(qz::testing::read_text_file(path));
    for (std::string line; std::getline(lines, line);) found += line.find(needle) != std::string::npos ? 1 : 0;
    return found;
  }

  // Reads events until one holds `needle`; every frame read so far.
  static std::string read_until(TestEventStream& events, const std::string& needle) {
    return qz::testing::read_frames_until(events, needle, kWait);
  }

  // The request id of the last tool-approval request among `seen`.
  static std::string approval_request_id(const std::string& seen) {
    // The last data line is the wanted one only because read_until stops at the frame that holds
    // its needle, so pass its result on unchanged. The 6 is the length of "data: ": with the
    // marker at 10 and the line end at 40, the JSON starts at 16 and is 40 - 10 - 6 = 24
    // characters long.
    const auto data = seen.rfind("data: ");
    if (data == std::string::npos) return {};
    auto frame = json::parse(seen.substr(data + 6, seen.find('\n', data) - data - 6));
    if (!frame.has_value()) return {};
    const json::Value* id = frame->find("payload")->find("requestId");
    // A missing or non-string id becomes an empty string, which the tests assert against before
    // they build an answer from it.
    return id != nullptr && id->is_string() ? *id->as_string() : std::string();
  }

  // Must stay the first member: members are constructed in declaration order and the environment
  // entries below take their paths from its home. It is also destroyed last, after everything that
  // works on its state.
  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv hooks_{"FAKE_CLAUDE_RUN_HOOKS", "1"};
  // The title hook would run this test program as the application's title helper.
  qz::testing::ScopedEnv no_title_hook_{"FAKE_CLAUDE_SKIP_TITLE_HOOK", "1"};
  // The same directory as record(); change both together, or the tests read files the fake CLI
  // does not write.
  qz::testing::ScopedEnv record_{"FAKE_CLAUDE_RECORD", (sandbox_.home() / "record").string()};
  qz::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", sandbox_.home().string()};
  // The same file as codex_wire(), which is where the tests look for the messages sent to the
  // Codex process.
  qz::testing::ScopedEnv codex_record_{"FAKE_CODEX_RECORD", (sandbox_.home() / "codex-wire.jsonl").string()};
  // Keeps the Codex configuration of the user running the tests out of them.
  qz::testing::ScopedEnv codex_home_{"CODEX_HOME", (sandbox_.home() / "codex-home").string()};
  // Declared before the bridge and the approval server, both of which are started on it, so that
  // it outlives them.
  shell::ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
  std::unique_ptr<approval_server::ApprovalServer> approval_server_;
};

// Each stored setting lands in its own column exactly as its statement
// writes it; the checked updates demand their row; the flags and the name
// reach the live record; the pin is refused while the session is busy and
// ends its claim when its row is missing.
TEST_F(SessionSettingsBridgeTest, SettingStatementsWriteTheirColumns) {
  const std::string id = create_session();
  ASSERT_FALSE(id.empty());
  // An object left open on purpose: each use appends its further arguments and the closing brace,
  // as in session + R"(,"isPinned":true})", or just "}" when there are none.
  const std::string session = R"({"sessionId":")" + id + "\"";
  struct Case {
    const char* command;
    std::string arguments;
    const char* reply;
    const char* column;
    const char* stored;
  } cases[] = {
      {"mark_session_seen", R"(,"seenAt":"not a time"})", "null", "last_seen_at", "not a time"},
      {"mark_session_finished", R"(,"finishedAt":"2026-12-18T07:00:00.5+00:00"})", "null", "last_finished_at",
       "2026-12-18T07:00:00.5+00:00"},
      {"set_session_auto_continue", R"(,"autoContinue":true})", "null", "auto_continue", "1"},
      {"set_session_pinned", R"(,"isPinned":true})", "null", "is_pinned", "1"},
      {"set_session_goal", R"(,"summary":"  ship the parser\u3000","pinned":false})", "null", "goal_summary",
       "ship the parser"},
      {"refine_session_goal_if_unpinned", R"(,"summary":" refined "})", "true", "goal_summary", "refined"},
      {"set_session_goal", R"(,"summary":"   ","pinned":true})", "null", "goal_summary", "NULL"},
      {"refine_session_goal_if_unpinned", R"(,"summary":"ignored"})", "false", "goal_pinned", "1"},
      {"set_session_goal", R"(,"pinned":false})", "null", "goal_pinned", "0"},
      {"rename_session", R"(,"newName":""})", "null", "name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + c.arguments);
    auto reply = call(c.command, session + c.arguments);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, c.reply);
    // Read back inside the loop because later cases write the same columns again: goal_summary
    // takes three values in turn.
    EXPECT_EQ(column(id, c.column), c.stored);
  }
  {
    // The block ends the lock on the live records before the next call; a command that needs them
    // would otherwise wait for a lock this thread holds while it waits for the reply.
    auto records = state().live_sessions.lock();
    EXPECT_TRUE(records->at(id).auto_continue);
    EXPECT_TRUE(records->at(id).is_pinned);
    EXPECT_EQ(records->at(id).name, "");
  }

  const std::string unknown = R"({"sessionId":"nope")";
  EXPECT_EQ(call("set_session_auto_continue", unknown + R"(,"autoContinue":true})").body,
            quoted("Database error: Set session auto_continue failed: session nope was not found"));
  EXPECT_EQ(call("set_session_pinned", unknown + R"(,"isPinned":true})").body,
            quoted("Database error: Set session pinned failed: session nope was not found"));
  // Probes for a leftover claim: a transition can begin only when none is in progress for that id,
  // so success shows that the refused pin just above gave its claim up.
  EXPECT_TRUE(agents::begin_session_lifecycle_transition(state().lifecycle_transitions, "nope").has_value());
  // The unchecked updates do not mind a missing row: this one answers as usual, and the refinement
  // below answers false instead of an error.
  EXPECT_EQ(call("mark_session_seen", unknown + R"(,"seenAt":"x"})").body, "null");
  EXPECT_EQ(call("refine_session_goal_if_unpinned", unknown + "}").body, "false");
  {
    // The claim is held until the block ends, so the pin command meets a session that is busy for
    // the whole of the call.
    auto busy = agents::begin_session_lifecycle_transition(state().lifecycle_transitions, id);
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(call("set_session_pinned", session + R"(,"isPinned":false})").body,
              quoted("A lifecycle transition is already in progress for session " + id));
  }
  // Still the 1 written by the table of cases: the refused call did not get as far as storing
  // false.
  EXPECT_EQ(column(id, "is_pinned"), "1");
}

// Effort and model go to the running agent: Claude Code takes no effort,
// and takes a model over its control channel, confirmed later by the CLI.
TEST_F(SessionSettingsBridgeTest, EffortAndModelReachTheAgent) {
  const std::string id = create_session();
  ASSERT_FALSE(id.empty());
  const std::string session = R"({"sessionId":")" + id + "\"";
  // Opened before the model is changed, since the confirmation comes as an event and could
  // otherwise pass before anyone listens.
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  // The three escapes are the UTF-8 bytes of a dash, which the reply carries unescaped. The space
  // after the last one matters: a hex escape takes in every hex digit that follows it.
  EXPECT_EQ(call("set_session_effort", session + R"(,"effort":"high"})").body,
            quoted("Capability not supported by ClaudeCode: set_effort (default impl \xE2\x80\x94 Claude --effort is "
                   "spawn-time only)"));
  // The reply says only that the request was sent. The event awaited next carries the CLI's
  // confirmation, so the session record and the pending requests may be checked only after it.
  EXPECT_EQ(call("set_session_model", session + R"(,"model":"claude-next"})").body, "null");
  EXPECT_THAT(read_until(events, "model_changed"), HasSubstr(R"("model":"claude-next","success":true)"));
  // The confirmed model is the one the session's record shows.
  EXPECT_THAT(call("get_session", session + "}").body, HasSubstr(R"("model":"claude-next")"));
  EXPECT_TRUE(state().pending_control_requests.lock()->empty());
  EXPECT_EQ(call("set_session_model", R"({"sessionId":"nope","model":"m"})").body, quoted("Session not found: nope"));
}

// Every command of this group refuses an orchestration-owned session with
// its own verb before it looks at anything else.
TEST_F(SessionSettingsBridgeTest, OrchestrationOwnedSessionIsRefusedWithEachVerb) {
  // No session with this id is created, only the ownership row. A command that looked for the
  // session first would answer that it was not found, so the refusal shows that ownership is
  // checked earlier.
  const std::string id = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
  sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) VALUES ('" +
      id + "', 'run', 'step', 1, 'agent_turn', 0)");
  const std::string session = R"({"sessionId":")" + id + "\"";
  // Some arguments would be refused in their own right, such as the blank service tier, which
  // otherwise gets "Codex service tier cannot be empty". Getting the ownership text instead shows
  // which check runs first. A new command of this group belongs here with its verb.
  struct Case {
    const char* command;
    const char* arguments;
    const char* verb;
  } cases[] = {
      {"set_session_effort", R"(,"effort":"high"})", "reconfigured"},
      {"set_session_model", R"(,"model":"m"})", "reconfigured"},
      {"set_session_mode", R"(,"mode":"plan"})", "reconfigured"},
      {"sync_session_mode", R"(,"mode":"plan"})", "reconfigured"},
      {"set_session_response_only", R"(,"enabled":true})", "reconfigured"},
      {"set_codex_service_tier", R"(,"serviceTier":"  "})", "reconfigured"},
      {"set_codex_multi_agent", R"(,"enabled":true})", "reconfigured"},
      {"set_codex_plan_mode", R"(,"enabled":true})", "reconfigured"},
      {"set_codex_policy", R"(,"policy":["read-only","never"]})", "reconfigured"},
      {"mark_session_seen", R"(,"seenAt":"t"})", "mutated"},
      {"mark_session_finished", R"(,"finishedAt":"t"})", "mutated"},
      {"set_session_auto_continue", R"(,"autoContinue":true})", "mutated"},
      {"mark_codex_compaction_failed", "}", "mutated"},
      {"rename_session", R"(,"newName":"n"})", "renamed"},
      {"set_session_goal", R"(,"summary":"g","pinned":true})", "renamed"},
      {"refine_session_goal_if_unpinned", R"(,"summary":"g"})", "renamed"},
      {"set_session_pinned", R"(,"isPinned":true})", "pinned"},
      {"is_codex_compaction_failed", "}", "inspected"},
      {"reset_codex_thread", "}", "reset"},
      {"submit_question_answer", R"(,"requestId":"r","answer":"a"})", "sent a renderer question answer"},
      {"mark_session_closed_if_stale", R"(,"closedAt":"t"})", "closed as stale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto refused = call(c.command, session + c.arguments);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, quoted(std::string("An orchestration-owned session cannot be ") + c.verb +
                                   " through the generic session lifecycle; manage or cancel its orchestration run "
                                   "instead"));
  }
  // sync_session_mode records a mode even for an id without a session, so an empty map shows that
  // the refusal came before anything was recorded.
  EXPECT_TRUE(state().session_modes.lock()->empty());
  // Ownership is looked up by session: another id, unknown as it is, gets an ordinary answer.
  EXPECT_EQ(call("is_codex_compaction_failed", R"({"sessionId":"other"})").body, "false");
}

// A confirmed mode change waits for the CLI's control_response; a plain
// one records the mode at once; only the six mode names are arguments.
TEST_F(SessionSettingsBridgeTest, ModeChangesThroughTheBridge) {
  const std::string id = create_session();
  ASSERT_FALSE(id.empty());
  const std::string session = R"({"sessionId":")" + id + "\"";
  // With requireControlAck the reply comes only after the CLI has confirmed, so the mode and the
  // emptied request and waiter tables can be checked at once, without waiting for an event.
  EXPECT_EQ(call("set_session_mode", session + R"(,"mode":"plan","requireControlAck":true})").body, "null");
  EXPECT_EQ(state().session_modes.lock()->at(id), agents::PermissionMode::kPlan);
  EXPECT_TRUE(state().pending_control_requests.lock()->empty());
  EXPECT_TRUE(state().permission_mode_waiters.lock()->empty());

  // A mode may also come as an object with the mode name as its one key and null as the value; it
  // counts the same as the plain string.
  EXPECT_EQ(call("set_session_mode", session + R"(,"mode":{"dont-ask":null}})").body, "null");
  EXPECT_EQ(state().session_modes.lock()->at(id), agents::PermissionMode::kDontAsk);
  // Mode names are matched exactly, capitals included: "plan" was accepted above and "Plan" is an
  // unknown variant.
  auto refused = call("set_session_mode", session + R"(,"mode":"Plan"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_THAT(refused.body, HasSubstr("invalid args `mode` for command `set_session_mode`: unknown variant `Plan`"));

  // Without a process there is nobody to confirm, so this is an error, whereas sync_session_mode
  // below just records the mode for the same unknown id.
  EXPECT_EQ(call("set_session_mode", R"({"sessionId":"nope","mode":"auto","requireControlAck":true})").body,
            quoted("Cannot confirm mode: process is unavailable"));
  EXPECT_EQ(call("sync_session_mode", R"({"sessionId":"nope","mode":"auto"})").body, "null");
  EXPECT_EQ(state().session_modes.lock()->at("nope"), agents::PermissionMode::kAuto);
}

// While the session is response-only its next tool call is denied by the
// approval server; once it is switched off the tool is put to the user again.
TEST_F(SessionSettingsBridgeTest, ResponseOnlyDeniesTheNextTool) {
  const std::string id = create_session();
  ASSERT_FALSE(id.empty());
  const std::string session = R"({"sessionId":")" + id + "\"";
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  EXPECT_EQ(call("set_session_response_only", session + R"(,"enabled":true})").body, "null");
  // Enabling twice is allowed and not counted: the single switch-off further down is enough to let
  // tools through to the user again.
  EXPECT_EQ(call("set_session_response_only", session + R"(,"enabled":true})").body, "null");
  EXPECT_EQ(call("send_message", session + R"(,"prompt":"run ls"})").body, "null");
  const std::string turn = read_until(events, "turn_complete");
  // Checked before the absence below: had the wait run out early, the missing approval request
  // would prove nothing. The string holds every frame read up to the end of the turn, so the
  // absence covers the whole turn.
  EXPECT_THAT(turn, HasSubstr("turn_complete"));
  EXPECT_THAT(turn, ::testing::Not(HasSubstr("tool-approval-request")));
  // Shows the denial from the agent's side: the decision and the reason its hook was given.
  const std::string output = qz::testing::read_text_file(record() / "approval-output");
  EXPECT_THAT(output, HasSubstr("deny"));
  EXPECT_THAT(output, HasSubstr("Tools are disabled for this response-only turn."));

  EXPECT_EQ(call("set_session_response_only", session + R"(,"enabled":false})").body, "null");
  EXPECT_EQ(call("send_message", session + R"(,"prompt":"run ls"})").body, "null");
  EXPECT_THAT(read_until(events, "tool-approval-request"), HasSubstr("tool-approval-request"));

  // Only switching on needs a live session; switching off an unknown one is accepted as nothing to
  // do.
  EXPECT_EQ(call("set_session_response_only", R"({"sessionId":"nope","enabled":true})").body,
            quoted("Session not found: nope"));
  EXPECT_EQ(call("set_session_response_only", R"({"sessionId":"nope","enabled":false})").body, "null");
}

// An answer to a session whose agent process has ended on its own is
// refused as having no process, not as an unknown session, and sends
// nothing.
TEST_F(SessionSettingsBridgeTest, AnswerToAnEndedProcessIsRefusedAsNotRunning) {
  // Set before the session is created, because a process takes its environment when it starts.
  qz::testing::ScopedEnv dies("FAKE_CLAUDE_EXIT_ON_PROMPT", "1");
  const std::string id = create_session();
  ASSERT_FALSE(id.empty());
  (void)call("send_message", R"({"sessionId":")" + id + R"(","prompt":"hi"})");
  // The end of the process is noticed some time after the send, so it has to be waited for. The
  // live record stays, marked as ended, and that is what separates this refusal from "Session not
  // found".
  ASSERT_TRUE(qz::testing::eventually([&] { return state().live_sessions.lock()->at(id).agent_ended; }));
  EXPECT_EQ(call("submit_question_answer", R"({"sessionId":")" + id + R"(","requestId":"q","answer":"yes"})").body,
            quoted("Process not running for session: " + id));
}

// An answer names its session: it never releases a hook call parked for
// another session, only its own; either way the text goes to the answering
// session as a prompt. Structured answers are the agent's business, which
// Claude Code does not take.
TEST_F(SessionSettingsBridgeTest, QuestionIsAnsweredOnlyForItsOwnSession) {
  const std::string asking = create_session();
  const std::string other = create_session();
  ASSERT_FALSE(asking.empty());
  ASSERT_FALSE(other.empty());
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  EXPECT_EQ(call("send_message", R"({"sessionId":")" + asking + R"(","prompt":"run ls"})").body, "null");
  // The hook call stays parked in the broker until it is decided, so the asking agent's turn
  // cannot finish before the answers below.
  const std::string request_id = approval_request_id(read_until(events, "tool-approval-request"));
  ASSERT_FALSE(request_id.empty());

  // The tail of the request body, beginning with the quote that closes the session id, so that the
  // same request id can be sent under either session.
  const std::string answer = R"(","requestId":")" + request_id + R"(","answer":"yes"})";
  EXPECT_EQ(call("submit_question_answer", R"({"sessionId":")" + other + answer).body, "null");
  // The wrong session's answer was accepted as a prompt, yet the parked call still belongs to the
  // asking session.
  EXPECT_EQ(state().approval_broker->pending_session(request_id), asking);

  EXPECT_EQ(call("submit_question_answer", R"({"sessionId":")" + asking + answer).body, "null");
  EXPECT_EQ(state().approval_broker->pending_session(request_id), std::nullopt);
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("claude-chat-" + asking));

  // The structured answers take another path, respond_to_approval on the agent. Its refusal is
  // passed on with a prefix, and the plain answer is not used in its place.
  EXPECT_EQ(call("submit_question_answer", R"({"sessionId":")" + asking + R"(","requestId":"q","answer":"a",)"
                                                                         R"("structuredAnswers":{"q1":["Yes"]}})")
                .body,
            quoted("respond_to_approval failed: Capability not supported by ClaudeCode: respond_to_approval (default "
                   "impl)"));
  EXPECT_EQ(call("submit_question_answer", R"({"sessionId":"nope","requestId":"q","answer":"a"})").body,
            quoted("Session not found: nope"));
}

// The stale close closes an open row once and leaves closed and errored
// rows as they are.
TEST_F(SessionSettingsBridgeTest, StaleCloseClosesOnlyAnOpenRow) {
  const std::string id = create_session();
  ASSERT_FALSE(id.empty());
  const std::string session = R"({"sessionId":")" + id + "\"";
  // The closing time is stored as the text given. That makes it easy to see below that a second
  // close, which answers false, did not overwrite it with "later".
  EXPECT_EQ(call("mark_session_closed_if_stale", session + R"(,"closedAt":"when it went stale"})").body, "true");
  EXPECT_EQ(column(id, "status"), "closed");
  EXPECT_EQ(column(id, "closed_at"), "when it went stale");
  EXPECT_EQ(call("mark_session_closed_if_stale", session + R"(,"closedAt":"later"})").body, "false");
  EXPECT_EQ(column(id, "closed_at"), "when it went stale");
  // Set directly in the table to get an errored row without having to make an agent fail.
  sql("UPDATE sessions SET status = 'errored' WHERE id = '" + id + "'");
  EXPECT_EQ(call("mark_session_closed_if_stale", session + R"(,"closedAt":"later"})").body, "false");
  EXPECT_EQ(column(id, "status"), "errored");
  EXPECT_EQ(call("mark_session_closed_if_stale", R"({"sessionId":"nope","closedAt":"t"})").body, "false");
}

// The Codex commands reach the stand-in app-server: the tier goes with the
// next turn ("fast" as "priority"), plan mode updates the thread, a reset
// starts a fresh thread and answers its id, and the compaction mark
// survives it. Other agents are refused by name; a session without a live
// process cannot be reset.
TEST_F(SessionSettingsBridgeTest, CodexCommandsReachTheAppServer) {
  install_codex();
  const fs::path wire = codex_wire();
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const std::string id = create_session("codex");
  ASSERT_FALSE(id.empty());
  const std::string session = R"({"sessionId":")" + id + "\"";

  // The blank check comes before the session lookup: the id is unknown too, but the reply is about
  // the tier. The \t stands in a raw string, so it is a JSON escape for a tab and is trimmed like
  // the spaces.
  EXPECT_EQ(call("set_codex_service_tier", R"({"sessionId":"nope","serviceTier":" \t "})").body,
            quoted("Codex service tier cannot be empty"));
  EXPECT_EQ(call("set_codex_service_tier", session + R"(,"serviceTier":"  fast  "})").body, "null");
  // The trimmed name is remembered as the user gave it; "priority" appears only in the message to
  // the app-server.
  EXPECT_EQ(state().codex_service_tiers.lock()->at(id), "fast");
  EXPECT_EQ(call("send_message", session + R"(,"prompt":"hello"})").body, "null");
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));
  EXPECT_THAT(qz::testing::read_text_file(wire), HasSubstr(R"("serviceTier":"priority")"));
  EXPECT_EQ(call("set_codex_service_tier", session + "}").body, "null");
  // Leaving the tier out keeps an entry that holds no value instead of removing it; at() would
  // throw if there were none. Asking for no tier thus stays distinct from never having set one.
  EXPECT_EQ(state().codex_service_tiers.lock()->at(id), std::nullopt);

  EXPECT_EQ(call("set_codex_multi_agent", session + R"(,"enabled":true})").body, "null");
  EXPECT_TRUE(state().codex_multi_agent_sessions.lock()->contains(id));
  EXPECT_EQ(call("set_codex_multi_agent", session + R"(,"enabled":false})").body, "null");
  EXPECT_EQ(call("set_codex_multi_agent", session + R"(,"enabled":false})").body, "null");
  EXPECT_FALSE(state().codex_multi_agent_sessions.lock()->contains(id));

  EXPECT_EQ(call("set_codex_plan_mode", session + R"(,"enabled":true})").body, "null");
  EXPECT_THAT(qz::testing::read_text_file(wire), HasSubstr(R"("method":"thread/settings/update")"));
  // The object form may leave out one of the three elements and carry an unknown key. The list
  // form goes by position, so the single element below is refused for its length.
  EXPECT_EQ(call("set_codex_policy", session + R"(,"policy":{"sandbox":"workspace-write","approval":"on-request",)"
                                               R"("comment":"ignored"}})")
                .body,
            "null");
  auto short_policy = call("set_codex_policy", session + R"(,"policy":["workspace-write"]})");
  EXPECT_EQ(short_policy.body, quoted("invalid args `policy` for command `set_codex_policy`: invalid length 1, "
                                      "expected struct CodexSessionPolicy with 3 elements"));
  // The capital is accepted here, unlike in the mode names; an unknown effort is refused with its
  // text as given.
  EXPECT_EQ(call("set_session_effort", session + R"(,"effort":"High"})").body, "null");
  EXPECT_EQ(call("set_session_effort", session + R"(,"effort":"x-1"})").body,
            quoted("Protocol error: unsupported Codex reasoning effort `x-1`"));
  EXPECT_EQ(call("set_session_model", session + R"(,"model":"gpt-next"})").body, "null");
  {
    // Unlike with Claude Code, where the confirmation emptied this table, the Codex model request
    // is still pending here. The block releases the lock before the next command.
    auto pending = state().pending_control_requests.lock();
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_TRUE(pending->begin()->first.starts_with("codex-setmodel-"));
  }

  EXPECT_EQ(call("is_codex_compaction_failed", session + "}").body, "false");
  EXPECT_EQ(call("mark_codex_compaction_failed", session + "}").body, "null");
  EXPECT_EQ(call("mark_codex_compaction_failed", session + "}").body, "null");
  const std::size_t starts_before = count_lines(wire, R"("method":"thread/start")");
  EXPECT_EQ(call("reset_codex_thread", session + "}").body, quoted("thr_fake"));
  EXPECT_EQ(count_lines(wire, R"("method":"thread/start")"), starts_before + 1);
  EXPECT_EQ(call("is_codex_compaction_failed", session + "}").body, "true");

  const std::string claude = create_session();
  ASSERT_FALSE(claude.empty());
  EXPECT_EQ(call("set_codex_plan_mode", R"({"sessionId":")" + claude + R"(","enabled":true})").body,
            quoted("set_codex_plan_mode is only valid on Codex sessions; session " + claude + " is ClaudeCode"));
  EXPECT_EQ(call("reset_codex_thread", R"({"sessionId":")" + claude + R"("})").body,
            quoted("reset_codex_thread is only valid on Codex sessions; session " + claude + " is ClaudeCode"));
  EXPECT_EQ(call("reset_codex_thread", R"({"sessionId":"nope"})").body, quoted("NO_LIVE_PROCESS"));
  EXPECT_EQ(call("set_codex_multi_agent", R"({"sessionId":"nope","enabled":true})").body,
            quoted("Session not found: nope"));
}

// Structured answers go to the Codex agent that holds the request, which
// answers its app-server and no prompt follows; a request the agent does not
// hold falls through, and the answer is sent as a prompt.
TEST_F(SessionSettingsBridgeTest, CodexTakesStructuredAnswersToItsOwnRequest) {
  install_codex();
  qz::testing::ScopedEnv approval("FAKE_CODEX_APPROVAL", "1");
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const std::string id = create_session("codex");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(call("send_message", R"({"sessionId":")" + id + R"(","prompt":"run ls"})").body, "null");
  const std::string request_id = approval_request_id(read_until(events, "tool-approval-request"));
  ASSERT_FALSE(request_id.empty());

  const std::string turns = R"("method":"turn/start")";
  // One turn for the prompt; this is the baseline that shows below whether an answer was sent as a
  // prompt.
  EXPECT_EQ(count_lines(codex_wire(), turns), 1u);
  EXPECT_EQ(call("submit_question_answer", R"({"sessionId":")" + id + R"(","requestId":")" + request_id +
                                               R"(","answer":"","structuredAnswers":{"q1":["Yes"]}})")
                .body,
            "null");
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));
  // The answer goes back under the id of the app-server's own request, as an accept decision; the
  // turn is awaited first so that the record already holds it.
  EXPECT_THAT(qz::testing::read_text_file(codex_wire()), HasSubstr(R"({"id":"srv-1","result":{"decision":"accept")"));
  // Still one turn, so the structured answer did not also become a prompt.
  EXPECT_EQ(count_lines(codex_wire(), turns), 1u);

  EXPECT_EQ(call("submit_question_answer", R"({"sessionId":")" + id +
                                               R"(","requestId":"unheld","answer":"go on","structuredAnswers":["x"]})")
                .body,
            "null");
  // The agent does not hold the id "unheld", so the text "go on" went out as a second turn: 1 + 1
  // = 2.
  EXPECT_EQ(count_lines(codex_wire(), turns), 2u);
}

}  // namespace
}  // namespace qz::lib::session_settings_bridge_test
