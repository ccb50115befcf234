// One session's whole life through the shell bridge: created in its own
// worktree with the fake Claude Code CLI as ~/.local/bin/claude, prompted,
// a tool approval answered, then closed strictly, leaving no worktree, no
// registration, no process and a closed row.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_store.hpp"
#include "composer/composer_service.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/worktree_list.hpp"
#include "ipc/command_table.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/process_identity.hpp"
#include "platform/process/tree_mark.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "sessions/response_only_workspaces.hpp"
#include "storage/records/session_rows.hpp"
#include "support/bridge_test_client.hpp"
#include "support/event_frames.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/managed_session_tables.hpp"
#include "support/managed_team_service.hpp"
#include "support/process_wait.hpp"
#include "support/text_file.hpp"
#include "support/unrelated_processes.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"
#include "worktree/receipts/workspace_receipts.hpp"
#include "worktree/worktree_service.hpp"

namespace qz::lib::session_lifecycle_bridge_test {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using qz::testing::TestEventStream;
using qz::testing::TestHttpConnection;
using ::testing::HasSubstr;

constexpr auto kWait = std::chrono::seconds(20);

class SessionLifecycleBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(record());
    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(register_commands(*table).has_value());
    app_.create_window("main");
    app_.state().manage(sandbox_.shared_state());
    qz::testing::manage_session_tables(app_.state(), sandbox_.shared_state());
    app_.state().manage(std::make_shared<composer::ComposerService>(*sandbox_.state().database));
    app_.state().manage(std::make_shared<worktree::WorktreeService>(*sandbox_.state().database));
    app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    app_.state().manage(std::make_shared<terminal::TerminalPool>());
    app_.state().manage(std::make_shared<worktree::WorkspaceWriteGate>(*sandbox_.state().database,
                                                                       sandbox_.state().worktree_lifecycle_gate));
    qz::testing::manage_team_service(app_.state(), sandbox_.shared_state());
    app_.state().manage(std::make_shared<session_flows::ApprovalDecisionLedger>());
    app_.state().manage(response_only_workspaces_);
    app_.state().manage(std::make_shared<documentation::SpecWriterSessions>());

    approval_server::ApprovalServerOptions options;
    options.decision.broker = sandbox_.state().approval_broker;
    auto server = approval_server::ApprovalServer::start(app_, std::move(options));
    ASSERT_TRUE(server.has_value()) << server.error();
    approval_server_ = std::move(*server);
    sandbox_.state().approval_broker->publish_approval_port(approval_server_->port());

    auto started =
        qz::testing::LoopThreadBridge::start(app_, make_call_dispatcher(table, sandbox_.runtime().executor()));
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
  }

  void TearDown() override {
    bridge_.reset();
    approval_server_.reset();
  }

  [[nodiscard]] fs::path record() const { return sandbox_.home() / "record"; }

  std::shared_ptr<sessions::ResponseOnlyWorkspaces> response_only_workspaces_ =
      std::make_shared<sessions::ResponseOnlyWorkspaces>();

  qz::testing::HttpReply call(const std::string& command, const std::string& body) {
    TestHttpConnection connection(bridge_->port(), 30);
    return connection.request(http::verb::post, "/ipc/" + command, body,
                              {{"Authorization", "Bearer " + bridge_->token()}, {"Content-Type", "application/json"}});
  }

  // create_session of a worktree session on the sandbox's project; its
  // record through `record` (a fatal failure when the call answers none).
  void create_worktree_session(json::Value& record) {
    std::string project;
    json::write_escaped_string(project, sandbox_.project().string());
    auto created = call("create_session", R"({"projectPath":)" + project + R"(,"isolation":"worktree"})");
    ASSERT_EQ(created.status, 200) << created.body;
    auto parsed = json::parse(created.body);
    ASSERT_TRUE(parsed.has_value());
    record = std::move(*parsed);
  }

  // Reads events until one holds `needle`; every frame read so far.
  static std::string read_until(TestEventStream& events, const std::string& needle) {
    return qz::testing::read_frames_until(events, needle, kWait);
  }

  // The request id of the last tool-approval-request among `frames`.
  static std::string approval_request_id(const std::string& frames) {
    return qz::testing::last_request_id(frames);
  }

  // Stops the session's turn while its approval `request_id` waits; every
  // frame up to the card's dismissal and the turn's end.
  std::string interrupt_pending_turn(TestEventStream& events, const std::string& session_id,
                                     const std::string& request_id) {
    EXPECT_EQ(call("interrupt_session", R"({"sessionId":")" + session_id + R"("})").body, "null");
    std::string seen = read_until(events, "tool-approval-dismiss");
    if (seen.find("turn_complete") == std::string::npos) seen += read_until(events, "turn_complete");
    EXPECT_THAT(seen, HasSubstr(R"("requestId":")" + request_id + '"'));
    return seen;
  }

  // Processes whose command line names this test's Claude CLI.
  [[nodiscard]] std::vector<std::string> cli_processes() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const auto cmdline = qz::testing::read_text_file(entry.path() / "cmdline");
      if (cmdline.find(sandbox_.claude_path().string()) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv hooks_{"FAKE_CLAUDE_RUN_HOOKS", "1"};
  // The title hook would run this test program as the application's title helper.
  qz::testing::ScopedEnv no_title_hook_{"FAKE_CLAUDE_SKIP_TITLE_HOOK", "1"};
  qz::testing::ScopedEnv record_{"FAKE_CLAUDE_RECORD", (sandbox_.home() / "record").string()};
  qz::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", sandbox_.home().string()};
  shell::ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
  std::unique_ptr<approval_server::ApprovalServer> approval_server_;
};

// A project whose own configuration names a filter: the session's checkout
// holds its files as the user's git writes them, and no read of the core
// sees them changed.
TEST_F(SessionLifecycleBridgeTest, AWorktreeSessionChecksOutFilteredFilesSmudged) {
  const auto& repo = sandbox_.repo();
  const auto smudge = sandbox_.home() / "smudge.sh";
  const auto clean = sandbox_.home() / "clean.sh";
  qz::testing::write_text_file(smudge, "#!/bin/sh\nprintf 'SMUDGED\\n'; cat\n");
  qz::testing::write_text_file(clean, "#!/bin/sh\nsed '1{/^SMUDGED$/d}'\n");
  for (const auto& script : {smudge, clean}) fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  repo.git("config filter.pfx.smudge " + qz::testing::shell_quote(smudge.string()));
  repo.git("config filter.pfx.clean " + qz::testing::shell_quote(clean.string()));
  repo.write(".gitattributes", "*.dat filter=pfx\n");
  repo.write("d.dat", "data\n");
  repo.git("add -A && git commit -q -m data");

  json::Value record;
  ASSERT_NO_FATAL_FAILURE(create_worktree_session(record));
  const fs::path worktree = *record.find("worktree_path")->as_string();
  EXPECT_EQ(qz::testing::read_text_file(worktree / "d.dat"), "SMUDGED\ndata\n");
  EXPECT_EQ(repo.git_output("-C " + qz::testing::shell_quote(worktree.string()) + " status --porcelain"), "");
  std::string folder;
  json::write_escaped_string(folder, worktree.string());
  const auto changes = call("get_git_changes", R"({"projectPath":)" + folder + "}");
  EXPECT_THAT(changes.body, HasSubstr(R"("files":[])"));
}

TEST_F(SessionLifecycleBridgeTest, CreatePromptApproveAndCloseStrictly) {
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  json::Value record;
  ASSERT_NO_FATAL_FAILURE(create_worktree_session(record));
  const std::string id = *record.find("id")->as_string();
  EXPECT_EQ(*record.find("status")->as_string(), "connected");
  ASSERT_NE(record.find("branch")->as_string(), nullptr);
  EXPECT_TRUE(record.find("branch")->as_string()->starts_with("qz/"));
  ASSERT_NE(record.find("worktree_path")->as_string(), nullptr);
  const fs::path worktree = *record.find("worktree_path")->as_string();
  ASSERT_TRUE(fs::is_directory(worktree));
  const std::string session = R"({"sessionId":")" + id + "\"";

  EXPECT_EQ(call("send_message", session + R"(,"prompt":"run ls"})").body, "null");
  const std::string asked = read_until(events, "tool-approval-request");
  const auto data = asked.rfind("data: ");
  ASSERT_NE(data, std::string::npos) << asked;
  auto frame = json::parse(asked.substr(data + 6, asked.find('\n', data) - data - 6));
  ASSERT_TRUE(frame.has_value()) << asked;
  const json::Value* request_id = frame->find("payload")->find("requestId");
  ASSERT_TRUE(request_id != nullptr && request_id->is_string()) << asked;

  EXPECT_EQ(call("resolve_tool_approval", R"({"requestId":")" + *request_id->as_string() + R"(","approved":true})").body,
            "\"delivered\"");
  const std::string turn = asked + read_until(events, "turn_complete");
  EXPECT_THAT(turn, HasSubstr("\"event\":\"claude-chat-" + id + "\""));
  EXPECT_THAT(turn, HasSubstr("turn_complete"));
  EXPECT_THAT(qz::testing::read_text_file(this->record() / "approval-output"), HasSubstr("allow"));

  auto closed = call("close_session", session + R"(,"requireWorktreeRemoved":true})");
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"removed","error":null})");
  EXPECT_FALSE(fs::exists(worktree));
  for (const auto& entry : git::read_worktree_list(sandbox_.project())) EXPECT_NE(fs::path(entry.path), worktree);
  EXPECT_THAT(cli_processes(), ::testing::IsEmpty());
  auto rows = storage::list_session_rows(*sandbox_.state().database);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().status, "closed");
  EXPECT_TRUE(rows->front().closed_at.has_value());
}

// The close proves the session's tree gone from the processes below the
// core: strangers that carry the tree's mark in their environment but never
// were below the core (as a copied environment elsewhere on the machine
// would) are neither counted as the tree nor signalled, while the agent and
// the grandchild it left in its session are ended.
TEST_F(SessionLifecycleBridgeTest, StrictCloseEndsTheTreeAndLeavesStrangersCarryingItsMark) {
  qz::testing::ScopedEnv grandchild{"FAKE_CLAUDE_CHILD", "1"};
  json::Value record;
  ASSERT_NO_FATAL_FAILURE(create_worktree_session(record));
  const std::string id = *record.find("id")->as_string();
  const fs::path worktree = *record.find("worktree_path")->as_string();

  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!fs::exists(this->record() / "grandchild") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto left_behind =
      static_cast<std::uint32_t>(std::stoul(qz::testing::read_text_file(this->record() / "grandchild")));
  const std::string env = qz::testing::read_text_file(this->record() / "env");
  const std::string variable = std::string(process::kTreeMarkVariable) + "=";
  const auto at = env.find(variable);
  ASSERT_NE(at, std::string::npos);
  const std::string mark = env.substr(at + variable.size(), env.find('\0', at) - at - variable.size());
  ASSERT_FALSE(mark.empty());
  qz::testing::UnrelatedProcesses strangers(40, variable + mark);
  ASSERT_EQ(strangers.size(), 40u);

  auto closed = call("close_session", R"({"sessionId":")" + id + R"(","requireWorktreeRemoved":true})");
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"removed","error":null})");
  EXPECT_FALSE(fs::exists(worktree));
  EXPECT_THAT(cli_processes(), ::testing::IsEmpty());
  EXPECT_EQ(process::query_process_presence(left_behind), process::ProcessPresence::kAbsent);
  EXPECT_EQ(strangers.alive(), 40u);
}

// The close ends the agent's tree through its session, then shuts the ended
// group down through its record: the forced step comes only after the whole
// pause that follows the polite one, though nothing of the tree is left by
// then, and the record goes once the tree is proven gone.
TEST_F(SessionLifecycleBridgeTest, CloseKeepsThePauseBeforeTheForcedStepOfAnEndedGroup) {
  auto store = agents::resolve_process_ownership_paths();
  ASSERT_TRUE(store.has_value()) << store.error().display();
  json::Value record;
  ASSERT_NO_FATAL_FAILURE(create_worktree_session(record));
  const std::string id = *record.find("id")->as_string();
  auto recorded = [&] {
    std::size_t count = 0;
    auto listed = agents::list_ownership_records(*store);
    for (const auto& path : listed.value_or(std::vector<fs::path>{})) {
      auto receipt = agents::read_process_ownership_record(path);
      if (receipt.has_value() && receipt->session_id == id) ++count;
    }
    return count;
  };
  ASSERT_EQ(recorded(), 1u);

  const auto start = std::chrono::steady_clock::now();
  auto closed = call("close_session", R"({"sessionId":")" + id + R"("})");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_THAT(closed.body, HasSubstr(R"("processClosed":true)"));
  EXPECT_GE(took, agents::OwnedShutdownTimings{}.pause_before_kill);
  EXPECT_EQ(recorded(), 0u);
  EXPECT_THAT(cli_processes(), ::testing::IsEmpty());
}

// An interrupt while a tool approval waits: the card is withdrawn, the
// stopped turn ends without an error although the CLI reports it as an error
// result with "aborted_tools", and an answer given afterwards finds nothing.
TEST_F(SessionLifecycleBridgeTest, InterruptWithAnApprovalPendingEndsTheTurnWithoutAnError) {
  qz::testing::ScopedEnv stopped("FAKE_CLAUDE_INTERRUPT_RESULT", "aborted_tools");
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  auto created = call("create_session", R"({"projectPath":)" + project + "}");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();

  EXPECT_EQ(call("send_message", R"({"sessionId":")" + id + R"(","prompt":"run ls"})").body, "null");
  const std::string request_id = approval_request_id(read_until(events, "tool-approval-request"));
  ASSERT_FALSE(request_id.empty());
  const std::string seen = interrupt_pending_turn(events, id, request_id);
  EXPECT_THAT(seen, HasSubstr(R"("type":"interrupt_result","session_id":")" + id + R"(","success":true)"));
  EXPECT_THAT(seen, HasSubstr(R"("stop_reason":"tool_use","terminal_reason":"aborted_tools")"));
  EXPECT_THAT(seen, ::testing::Not(HasSubstr("process_error")));
  EXPECT_THAT(qz::testing::read_text_file(record() / "approval-output"), HasSubstr("Approval cancelled"));
  EXPECT_EQ(call("resolve_tool_approval", R"({"requestId":")" + request_id + R"(","approved":true})").body,
            "\"unknown\"");
  EXPECT_EQ(call("close_session", R"({"sessionId":")" + id + R"("})").status, 200);
}

// A Codex session: the stand-in CLI as ~/.local/bin/codex connects with
// "initialize" (id 0, no "jsonrpc") as its first line, streams its answer on
// codex-chat-<id>, asks to run a command ("Bash"), gets {"decision":"accept"}
// on the same id, and is gone after the close.
TEST_F(SessionLifecycleBridgeTest, CodexSessionConnectsApprovesAndCloses) {
  const fs::path codex = sandbox_.home() / ".local" / "bin" / "codex";
  fs::create_symlink(QZ_FAKE_CODEX, codex);
  // The search path takes in the user's tool folders that exist now.
  (void)platform::compute_augmented_path();
  const fs::path wire = sandbox_.home() / "codex-wire.jsonl";
  qz::testing::ScopedEnv recorded("FAKE_CODEX_RECORD", wire.string());
  qz::testing::ScopedEnv approval("FAKE_CODEX_APPROVAL", "1");
  qz::testing::ScopedEnv codex_home("CODEX_HOME", (sandbox_.home() / "codex-home").string());
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());

  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"codex"})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto record = json::parse(created.body);
  ASSERT_TRUE(record.has_value());
  const std::string id = *record->find("id")->as_string();
  EXPECT_TRUE(qz::testing::read_text_file(wire).starts_with(R"({"id":0,"method":"initialize","params":)"));
  const std::string session = R"({"sessionId":")" + id + "\"";

  EXPECT_EQ(call("send_message", session + R"(,"prompt":"run ls"})").body, "null");
  const std::string asked = read_until(events, "tool-approval-request");
  EXPECT_THAT(asked, HasSubstr("\"event\":\"codex-chat-" + id + "\""));
  EXPECT_THAT(asked, HasSubstr(R"("toolName":"Bash")"));
  const auto data = asked.rfind("data: ");
  ASSERT_NE(data, std::string::npos) << asked;
  auto frame = json::parse(asked.substr(data + 6, asked.find('\n', data) - data - 6));
  ASSERT_TRUE(frame.has_value()) << asked;
  const json::Value* request_id = frame->find("payload")->find("requestId");
  ASSERT_TRUE(request_id != nullptr && request_id->is_string()) << asked;
  EXPECT_EQ(call("resolve_tool_approval", R"({"requestId":")" + *request_id->as_string() + R"(","approved":true})").body,
            "\"delivered\"");
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));
  EXPECT_THAT(qz::testing::read_text_file(wire), HasSubstr(R"({"id":"srv-1","result":{"decision":"accept"}})"));

  EXPECT_EQ(call("close_session", session + "}").status, 200);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    EXPECT_THAT(qz::testing::read_text_file(entry.path() / "cmdline"), ::testing::Not(HasSubstr(codex.string())));
  }
}

// A Codex turn stopped while its command approval waits: the app-server is
// told "cancel" once the interrupt is out, the card is dismissed, and a late
// answer is "unknown" (nothing would run it), never "delivered".
TEST_F(SessionLifecycleBridgeTest, CodexInterruptWithAnApprovalPendingWithdrawsIt) {
  const fs::path codex = sandbox_.home() / ".local" / "bin" / "codex";
  fs::create_symlink(QZ_FAKE_CODEX, codex);
  (void)platform::compute_augmented_path();
  const fs::path wire = sandbox_.home() / "codex-wire.jsonl";
  qz::testing::ScopedEnv recorded("FAKE_CODEX_RECORD", wire.string());
  qz::testing::ScopedEnv approval("FAKE_CODEX_APPROVAL", "1");
  qz::testing::ScopedEnv codex_home("CODEX_HOME", (sandbox_.home() / "codex-home").string());
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"codex"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();

  EXPECT_EQ(call("send_message", R"({"sessionId":")" + id + R"(","prompt":"run ls"})").body, "null");
  const std::string request_id = approval_request_id(read_until(events, "tool-approval-request"));
  ASSERT_FALSE(request_id.empty());
  const auto start = std::chrono::steady_clock::now();
  const std::string seen = interrupt_pending_turn(events, id, request_id);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_THAT(seen, HasSubstr(R"("reason":"Bash was cancelled before you answered.")"));
  EXPECT_THAT(seen, HasSubstr(R"("terminal_reason":"aborted_streaming")"));
  EXPECT_THAT(seen, ::testing::Not(HasSubstr("process_error")));
  EXPECT_EQ(call("resolve_tool_approval", R"({"requestId":")" + request_id + R"(","approved":true})").body,
            "\"unknown\"");
  const std::string cancelled = R"({"id":"srv-1","result":{"decision":"cancel"}})";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline &&
         qz::testing::read_text_file(wire).find(cancelled) == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string sent = qz::testing::read_text_file(wire);
  EXPECT_THAT(sent, HasSubstr(cancelled));
  EXPECT_THAT(sent, ::testing::Not(HasSubstr(R"("decision":"accept")")));
  EXPECT_EQ(call("close_session", R"({"sessionId":")" + id + R"("})").status, 200);
}

// The Codex commands through the bridge against a live session of the
// stand-in CLI: each request goes out with its exact params and its answer
// comes back unchanged; the MCP status is gathered over both pages; an
// unknown method is the capability error; the login URL, not https, is not
// opened. The project's MCP allow-list reached the start: the user's server
// outside it was switched off. A second create right after runs the CLI for
// its sign-in again, but not for its version: the file is the same.
TEST_F(SessionLifecycleBridgeTest, CodexCommandsThroughALiveSession) {
  const fs::path codex = sandbox_.home() / ".local" / "bin" / "codex";
  fs::create_symlink(QZ_FAKE_CODEX, codex);
  (void)platform::compute_augmented_path();
  const fs::path wire = sandbox_.home() / "codex-wire.jsonl";
  const fs::path args = sandbox_.home() / "codex-args.txt";
  const fs::path codex_home = sandbox_.home() / "codex-home";
  fs::create_directories(codex_home);
  qz::testing::write_text_file(codex_home / "config.toml", "[mcp_servers.docs]\ncommand = \"docs-server\"\n");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  qz::testing::write_text_file(sandbox_.data_dir() / "settings.json",
                               R"({"mcpAllowlistByProject":{)" + project + R"(:[]}})");
  qz::testing::ScopedEnv recorded("FAKE_CODEX_RECORD", wire.string());
  qz::testing::ScopedEnv recorded_args("FAKE_CODEX_ARGS", args.string());
  qz::testing::ScopedEnv home("CODEX_HOME", codex_home.string());

  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"codex"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string runs = qz::testing::read_text_file(args);
  EXPECT_THAT(runs, HasSubstr("mcp_servers.docs.enabled=false"));
  // The sign-in question the creation asked beside its look-up is the one the start takes.
  const auto sign_in = runs.find("login\nstatus\n");
  EXPECT_NE(sign_in, std::string::npos);
  EXPECT_EQ(runs.find("login\nstatus\n", sign_in + 1), std::string::npos) << runs;
  const std::string id = *json::parse(created.body)->find("id")->as_string();
  const std::string session = R"({"sessionId":")" + id + "\"";

  auto account = call("codex_account", session + "}");
  EXPECT_EQ(account.status, 200);
  EXPECT_EQ(account.body,
            R"({"account":{"type":"chatgpt","email":"fake@example.test","planType":"plus"},"requiresOpenaiAuth":true})");
  EXPECT_EQ(call("codex_logout", session + "}").body, "{}");
  auto login = call("codex_login", session + "}");
  EXPECT_EQ(login.status, 200);
  EXPECT_THAT(login.body, HasSubstr(R"("authUrl":"http://auth.example.test/start")"));
  auto config = call("codex_read_config", session + R"(,"includeLayers":true})");
  EXPECT_THAT(config.body, HasSubstr(R"("model_context_window":200000)"));
  auto written = call("codex_write_config_value",
                      session + R"(,"keyPath":"model","value":"gpt-fake","mergeStrategy":"replace"})");
  EXPECT_THAT(written.body, HasSubstr(R"("keyPath":"model")"));
  EXPECT_EQ(call("codex_list_mcp_status", session + "}").body,
            R"({"data":[{"name":"docs","status":"ready"},{"name":"web","status":"starting"}]})");
  auto reload = call("codex_reload_mcp", session + "}");
  EXPECT_NE(reload.status, 200);
  EXPECT_THAT(reload.body, HasSubstr("Capability not supported by Codex: codex method `config/mcpServer/reload` not "
                                     "supported by this CLI version"));

  const std::string lines = qz::testing::read_text_file(wire);
  for (const char* sent : {R"("method":"account/read","params":{}})", R"("method":"account/logout","params":{}})",
                           R"("method":"account/login/start","params":{"type":"chatgpt"}})",
                           R"("method":"config/read","params":{"includeLayers":true}})",
                           R"("method":"config/value/write","params":{"keyPath":"model","mergeStrategy":"replace","value":"gpt-fake"}})",
                           R"("method":"mcpServerStatus/list","params":{"detail":"full","cursor":"page-2"}})"}) {
    EXPECT_THAT(lines, HasSubstr(sent));
  }
  EXPECT_EQ(call("close_session", session + "}").status, 200);

  auto again = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"codex"})");
  ASSERT_EQ(again.status, 200) << again.body;
  const std::string both = qz::testing::read_text_file(args);
  const auto count = [&both](std::string_view words) {
    std::size_t runs = 0;
    for (auto at = both.find(words); at != std::string::npos; at = both.find(words, at + 1)) ++runs;
    return runs;
  };
  EXPECT_EQ(count("--version\n"), 1u) << both;
  EXPECT_EQ(count("login\nstatus\n"), 2u) << both;
  EXPECT_EQ(count("app-server\n"), 2u) << both;
  const std::string second = *json::parse(again.body)->find("id")->as_string();
  EXPECT_EQ(call("close_session", R"({"sessionId":")" + second + R"("})").status, 200);
}

// A strict close of a worktree holding uncommitted work keeps the session
// running and the checkout intact; a plain close then closes it and keeps the
// worktree ("skipped").
TEST_F(SessionLifecycleBridgeTest, StrictCloseOfADirtyWorktreeKeepsIt) {
  json::Value record;
  ASSERT_NO_FATAL_FAILURE(create_worktree_session(record));
  const std::string id = *record.find("id")->as_string();
  const fs::path worktree = *record.find("worktree_path")->as_string();
  qz::testing::write_text_file(worktree / "README.md", "edited\n");
  const std::string session = R"({"sessionId":")" + id + "\"";

  EXPECT_EQ(call("close_session", session + R"(,"requireWorktreeRemoved":true})").body,
            R"({"processClosed":false,"sessionPersisted":false,"worktreeSweep":"keptDirty","error":"The source )"
            R"(worktree is not safe to remove (KeptDirty); it was kept intact."})");
  EXPECT_EQ(call("check_process_alive", session + "}").body, "true");
  EXPECT_EQ(call("close_session", session + "}").body,
            R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"skipped","error":null})");
  EXPECT_TRUE(fs::exists(worktree / "README.md"));
  EXPECT_THAT(cli_processes(), ::testing::IsEmpty());
}

// Whatever the agent, a worktree session's agent is recorded as running in
// its worktree, not in the project checkout it was made from: the receipts
// are what keeps a worktree from being removed under a live agent.
TEST_F(SessionLifecycleBridgeTest, AWorktreeSessionsAgentIsRecordedInItsWorktree) {
  fs::create_symlink(QZ_FAKE_CODEX, sandbox_.home() / ".local" / "bin" / "codex");
  fs::create_symlink(QZ_FAKE_ACP, sandbox_.home() / ".local" / "bin" / "opencode");
  (void)platform::compute_augmented_path();
  qz::testing::ScopedEnv codex_home("CODEX_HOME", (sandbox_.home() / "codex-home").string());
  auto store = agents::resolve_process_ownership_paths();
  ASSERT_TRUE(store.has_value()) << store.error().display();
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());

  for (const std::string agent : {"claude_code", "codex", "opencode"}) {
    SCOPED_TRACE(agent);
    auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":")" + agent +
                                              R"(","isolation":"worktree"})");
    ASSERT_EQ(created.status, 200) << created.body;
    auto parsed = json::parse(created.body);
    ASSERT_TRUE(parsed.has_value());
    const std::string id = *parsed->find("id")->as_string();
    const std::string worktree = fs::canonical(*parsed->find("worktree_path")->as_string()).string();

    std::vector<std::string> bound;
    auto listed = agents::list_ownership_records(*store);
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    for (const auto& path : *listed) {
      auto receipt = agents::read_process_ownership_record(path);
      ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
      if (receipt->session_id == id) bound.push_back(receipt->workspace_path.value_or("<none>"));
    }
    EXPECT_THAT(bound, ::testing::ElementsAre(worktree));
    auto proof = worktree::prove_workspace_processes_absent(*store, worktree, worktree::ReceiptScope::kWriters);
    ASSERT_FALSE(proof.has_value());
    EXPECT_THAT(proof.error().display(), HasSubstr("workspace " + worktree + " still owns process"));

    EXPECT_EQ(call("close_session", R"({"sessionId":")" + id + R"("})").status, 200);
  }
}

// A build the session started in its worktree is stopped with proof by the
// close, before the worktree is decided about; another session's build runs on.
TEST_F(SessionLifecycleBridgeTest, CloseStopsTheSessionsRunningBuilds) {
  json::Value record;
  ASSERT_NO_FATAL_FAILURE(create_worktree_session(record));
  const std::string id = *record.find("id")->as_string();
  std::string worktree;
  json::write_escaped_string(worktree, *record.find("worktree_path")->as_string());
  const auto start = [&](const std::string& session, const std::string& entry) {
    return call("start_build", R"({"sessionId":")" + session + R"(","entryId":")" + entry +
                                   R"(","command":"sleep 30","workingDir":)" + worktree + "}")
        .body;
  };
  ASSERT_EQ(start(id, "own"), "null");
  ASSERT_EQ(start("someone-else", "foreign"), "null");

  const auto closed = call("close_session", R"({"sessionId":")" + id + R"("})");
  EXPECT_EQ(closed.status, 200) << closed.body;
  // The foreign build still runs in the worktree, so the worktree stays.
  EXPECT_EQ(closed.body, R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"skipped","error":null})");
  EXPECT_THAT(call("build_status", R"({"entryId":"own"})").body, HasSubstr(R"("status":"failed","phase":"Cancelled")"));
  EXPECT_THAT(call("build_status", R"({"entryId":"foreign"})").body, HasSubstr(R"("status":"running")"));
  EXPECT_EQ(call("cancel_build", R"({"entryId":"foreign"})").body, "null");
}

// An integrated terminal open in the session's worktree does not keep the
// session from closing: the close finishes the terminal after the agent.
TEST_F(SessionLifecycleBridgeTest, CloseFinishesTheSessionsOpenTerminal) {
  qz::testing::ScopedEnv shell_env{"SHELL", "/bin/sh"};
  json::Value record;
  ASSERT_NO_FATAL_FAILURE(create_worktree_session(record));
  const std::string id = *record.find("id")->as_string();
  std::string worktree;
  json::write_escaped_string(worktree, *record.find("worktree_path")->as_string());
  auto terminal = call("create_terminal", R"({"sessionId":")" + id + R"(","cwd":)" + worktree + "}");
  ASSERT_EQ(terminal.status, 200) << terminal.body;

  const auto closed = call("close_session", R"({"sessionId":")" + id + R"("})");
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_THAT(closed.body, HasSubstr(R"("processClosed":true)"));
  EXPECT_EQ(call("list_terminals", R"({"sessionId":")" + id + R"("})").body, "[]");
}

// A response-only spec-writer helper: created under the requested id in its
// canonical form, closed with its process gone, and a second close refused.
TEST_F(SessionLifecycleBridgeTest, SpecWriterHelperIsCreatedAndClosed) {
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  auto created = call("create_rorarazivo_session",
                      R"({"projectPath":)" + project +
                          R"(,"model":"","systemPrompt":"Review the draft.","requestedSessionId":"0A1B2C3D-4E5F-4a6b-8c7d-9e0f1a2b3c4d","responseOnly":true})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.body, R"("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")");
  EXPECT_TRUE(sandbox_.state().live_sessions.lock()->empty());
  // Its id is in use: a session asked for under it is refused and the
  // helper stays live.
  auto taken = call("create_session", R"({"projectPath":)" + project +
                                          R"(,"requestedSessionId":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})");
  EXPECT_EQ(taken.status, 422);
  EXPECT_EQ(taken.body, R"("A session with the requested id already exists")");

  const std::string close = R"({"sessionId":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})";
  auto closed = call("close_rorarazivo_session", close);
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, "null");
  EXPECT_THAT(cli_processes(), ::testing::IsEmpty());
  auto again = call("close_rorarazivo_session", close);
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(again.body, R"("Session 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d is not positively owned by RoraRazivo")");
}

// A helper whose CLI exits right after its start: the creation is refused
// as exited during startup, and since the teardown proved the process gone
// nothing of the helper stays (no recovery authority, no registration, no
// response-only flag or workspace), so the same id can be created again at
// once. The core's own exit monitor settles the exited CLI at the same time
// as the teardown; that must never leave the teardown unproven. A CLI that
// is still running at the publication is published and closed.
TEST_F(SessionLifecycleBridgeTest, SpecWriterHelperWhoseCliExitsAtOnceLeavesNothingHeld) {
  sandbox_.install_claude("/bin/true");
  const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  const std::string create = R"({"projectPath":)" + project +
                             R"(,"model":"","systemPrompt":"Review the draft.","requestedSessionId":")" + id +
                             R"(","responseOnly":true})";
  const std::string close = R"({"sessionId":")" + id + R"("})";
  // Whether the CLI is gone before the publication looks is a race the test
  // cannot steer, and only a few starts in a hundred lose it: it starts
  // helpers until three have been refused, however many that takes.
  int exited = 0;
  for (int attempt = 0; attempt < 3000 && exited < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto created = call("create_rorarazivo_session", create);
    if (created.status == 200) {
      ASSERT_EQ(created.body, '"' + id + '"');
      ASSERT_EQ(call("close_rorarazivo_session", close).body, "null");
      continue;
    }
    ASSERT_EQ(created.body, R"("RoraRazivo process exited during startup")");
    ++exited;
    EXPECT_FALSE(sandbox_.state().process_recovery_authorities.owned_by(id));
    EXPECT_FALSE(sandbox_.state().approval_broker->is_response_only(id));
    EXPECT_TRUE((*response_only_workspaces_->table.try_lock())->empty());
    ASSERT_EQ(call("close_rorarazivo_session", close).body,
              R"("Session )" + id + R"( is not positively owned by RoraRazivo")");
  }
  EXPECT_GT(exited, 0);

  sandbox_.install_claude(qz::testing::fake_claude_script());
  auto created = call("create_rorarazivo_session", create);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(call("close_rorarazivo_session", close).body, "null");
  EXPECT_THAT(cli_processes(), ::testing::IsEmpty());
}

// An OpenCode session: the stand-in ACP agent as ~/.local/bin/opencode
// connects ("initialize", id 0, "jsonrpc":"2.0", no file system or
// terminal), its session id becomes the row's cli_session_id, its modes come
// from its configuration options, an execute permission request is asked as
// "Bash" and answered with the allow_once option, an interrupt cancels the
// turn, a file-system request is refused with -32601, and closing during a turn
// sends session/cancel and leaves no process.
TEST_F(SessionLifecycleBridgeTest, OpenCodeSessionConnectsAsksAndCloses) {
  const fs::path opencode = sandbox_.home() / ".local" / "bin" / "opencode";
  fs::create_symlink(QZ_FAKE_ACP, opencode);
  (void)platform::compute_augmented_path();
  const fs::path wire = sandbox_.home() / "acp-record.txt";
  qz::testing::ScopedEnv recorded("FAKE_ACP_RECORD", wire.string());
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());

  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"opencode","isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();
  const std::string first_lines = qz::testing::read_text_file(wire);
  EXPECT_THAT(first_lines, ::testing::StartsWith("argv: acp --cwd " + sandbox_.project().string() + "\n" +
                                                 R"({"jsonrpc":"2.0","id":0,"method":"initialize",)"));
  EXPECT_THAT(first_lines, HasSubstr(R"("fs":{"readTextFile":false,"writeTextFile":false},"terminal":false)"));
  auto rows = storage::list_session_rows(*sandbox_.state().database);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().cli_session_id, std::optional<std::string>("ses_fake_acp_1"));
  const std::string session = R"({"sessionId":")" + id + "\"";

  EXPECT_EQ(call("initialize_session", session + "}").status, 200);
  const std::string discovered = read_until(events, "capabilities_discovered");
  EXPECT_THAT(discovered, HasSubstr("\"event\":\"opencode-chat-" + id + "\""));
  EXPECT_THAT(discovered, HasSubstr(R"("id":"plan")"));

  EXPECT_EQ(call("send_message", session + R"(,"prompt":"ask permission"})").body, "null");
  const std::string asked = read_until(events, "tool-approval-request");
  EXPECT_THAT(asked, HasSubstr(R"("toolName":"Bash")"));
  const auto data = asked.rfind("data: ");
  ASSERT_NE(data, std::string::npos) << asked;
  auto frame = json::parse(asked.substr(data + 6, asked.find('\n', data) - data - 6));
  ASSERT_TRUE(frame.has_value()) << asked;
  const json::Value* approval_id = frame->find("payload")->find("requestId");
  ASSERT_TRUE(approval_id != nullptr && approval_id->is_string()) << asked;
  const std::string approval = *approval_id->as_string();
  EXPECT_EQ(call("resolve_tool_approval", R"({"requestId":")" + approval + R"(","approved":true})").body, "\"delivered\"");
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));
  EXPECT_THAT(qz::testing::read_text_file(wire),
              HasSubstr(R"({"jsonrpc":"2.0","id":"perm-1","result":{"outcome":{"outcome":"selected","optionId":"once"}}})"));

  // An interrupt is refused: an ACP agent has no control channel, and
  // nothing reaches it.
  EXPECT_EQ(call("interrupt_session", session + "}").body,
            R"x("Capability not supported by OpenCode: send_control_request (ACP has no Claude-style control channel)")x");
  EXPECT_THAT(qz::testing::read_text_file(wire), Not(HasSubstr(R"("method":"session/cancel")")));

  EXPECT_EQ(call("send_message", session + R"(,"prompt":"read fs"})").body, "null");
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));
  EXPECT_THAT(qz::testing::read_text_file(wire), HasSubstr(R"("id":"fs-1","error":{"code":-32601)"));

  // Streamed chunks arrive as deltas, then one completion with the usage.
  EXPECT_EQ(call("send_message", session + R"(,"prompt":"say hi"})").body, "null");
  const std::string streamed = read_until(events, R"("input_tokens":3)");
  EXPECT_THAT(streamed, HasSubstr(R"("type":"text_delta")"));
  EXPECT_THAT(streamed, HasSubstr(R"("full_text":"Hello")"));
  EXPECT_THAT(streamed, HasSubstr("\"event\":\"opencode-chat-" + id + "\""));

  EXPECT_EQ(call("send_message", session + R"(,"prompt":"hold on"})").body, "null");
  EXPECT_EQ(call("close_session", session + "}").status, 200);
  // The close cancels the turn in flight.
  const std::string closed_wire = qz::testing::read_text_file(wire);
  EXPECT_NE(closed_wire.find(R"("method":"session/cancel")"), std::string::npos) << closed_wire;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    EXPECT_THAT(qz::testing::read_text_file(entry.path() / "cmdline"), ::testing::Not(HasSubstr(opencode.string())));
  }
}

// The models an OpenCode session's capabilities name are the ones the CLI
// listed for the model picker (`opencode models`), in its order.
TEST_F(SessionLifecycleBridgeTest, OpenCodeCapabilitiesNameTheListedModels) {
  const fs::path opencode = sandbox_.home() / ".local" / "bin" / "opencode";
  qz::testing::write_text_file(opencode, "#!/bin/sh\nif [ \"$1\" = models ]; then echo p/one; echo q/two; exit 0; fi\n"
                                         "exec '" + std::string(QZ_FAKE_ACP) + "' \"$@\"\n");
  fs::permissions(opencode, fs::perms::owner_all);
  (void)platform::compute_augmented_path();
  qz::testing::ScopedEnv recorded("FAKE_ACP_RECORD", (sandbox_.home() / "acp-record.txt").string());
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  ASSERT_EQ(call("list_opencode_models", R"({"refresh":true})").status, 200);
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"opencode","isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();
  EXPECT_EQ(call("initialize_session", R"({"sessionId":")" + id + "\"}").status, 200);
  EXPECT_THAT(read_until(events, "capabilities_discovered"),
              HasSubstr(R"("models":[{"value":"p/one","displayName":"p/one","description":""},)"
                        R"({"value":"q/two","displayName":"q/two","description":""}])"));
  EXPECT_EQ(call("close_session", R"({"sessionId":")" + id + "\"}").status, 200);
}

// An OpenCode orchestration turn through the bridge: a fresh session in the
// project answers, the call returns its text and usage, and the interface
// sees "started" and one "finished" progress event.
TEST_F(SessionLifecycleBridgeTest, OpenCodeOrchestrationRunsOneTurn) {
  const fs::path opencode = sandbox_.home() / ".local" / "bin" / "opencode";
  fs::create_symlink(QZ_FAKE_ACP, opencode);
  (void)platform::compute_augmented_path();
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());

  auto answered = call("run_opencode_orchestration",
                       R"({"runId":"run-bridge","projectPath":)" + project + R"(,"prompt":"say hi","auto":false})");
  ASSERT_EQ(answered.status, 200) << answered.body;
  auto result = json::parse(answered.body);
  ASSERT_TRUE(result.has_value()) << answered.body;
  EXPECT_EQ(*result->find("output")->as_string(), "Hello");
  EXPECT_EQ(result->find("inputTokens")->as_u64(), 3u);
  const std::string id = *result->find("sessionId")->as_string();
  const std::string progress = read_until(events, R"("eventType":"finished")");
  EXPECT_THAT(progress, HasSubstr(R"("eventType":"started")"));
  EXPECT_THAT(progress, HasSubstr(R"("message":"OpenCode orchestration finished (end_turn).","sessionId":")" + id));
  EXPECT_EQ(call("close_session", R"({"sessionId":")" + id + "\"}").status, 200);
}

// A Grok session: its hook, run by the stand-in agent with /bin/sh, passes
// the approval server's verdict through; with the server gone it denies
// and exits 2. A child agent it launches shows only as its tool call: the
// child-agent events stay in the core.
TEST_F(SessionLifecycleBridgeTest, GrokHookPassesTheVerdictAndDeniesWithoutTheServer) {
  const fs::path grok = sandbox_.home() / ".local" / "bin" / "grok";
  fs::create_symlink(QZ_FAKE_ACP, grok);
  (void)platform::compute_augmented_path();
  const fs::path wire = sandbox_.home() / "grok-record.txt";
  qz::testing::ScopedEnv recorded("FAKE_ACP_RECORD", wire.string());
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());

  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"grok","isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();
  EXPECT_THAT(qz::testing::read_text_file(wire),
              ::testing::StartsWith("argv: --permission-mode default agent --no-leader"));
  const std::string session = R"({"sessionId":")" + id + "\"";

  EXPECT_EQ(call("send_message", session + R"(,"prompt":"run the hook"})").body, "null");
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));
  EXPECT_THAT(qz::testing::read_text_file(wire), HasSubstr(R"(hook exit=0 out={"decision":"allow"})"));

  // A child agent launched by a task tool call and reported by Grok's own
  // notifications reaches the interface as that call's start and its one
  // result; its own started, progress and completion events are not sent.
  EXPECT_EQ(call("send_message", session + R"(,"prompt":"delegate to a subagent"})").body, "null");
  const std::string child = read_until(events, "turn_complete");
  EXPECT_THAT(child, HasSubstr("\"event\":\"grok-activity-" + id + "\""));
  EXPECT_THAT(child, HasSubstr(R"("tool_use_id":"task-1","content":"Found 3 modules.","is_error":false)"));
  EXPECT_THAT(child, ::testing::Not(HasSubstr("\"type\":\"subagent_")));
  std::size_t results = 0;
  for (auto at = child.find(R"("type":"tool_result")"); at != std::string::npos;
       at = child.find(R"("type":"tool_result")", at + 1)) {
    ++results;
  }
  EXPECT_EQ(results, 1U) << child;

  approval_server_.reset();
  EXPECT_EQ(call("send_message", session + R"(,"prompt":"run the hook again"})").body, "null");
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr("turn_complete"));
  EXPECT_THAT(qz::testing::read_text_file(wire),
              HasSubstr(R"(hook exit=2 out={"decision":"deny","reason":"Quillarbor could not be reached to approve this tool call."})"));
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}


// The closing events of each turn on a session's chat channel, as
// "type" or "type:text" (the full text of a text_complete, the stop reason of
// a turn_complete, the error of a process_error).
std::vector<std::string> turn_closings(const std::string& frames, const std::string& channel) {
  std::vector<std::string> closings;
  std::size_t at = 0;
  while ((at = frames.find("data: ", at)) != std::string::npos) {
    const auto end = frames.find('\n', at);
    auto frame = json::parse(frames.substr(at + 6, end - at - 6));
    at = end;
    if (!frame || frame->find("event") == nullptr || *frame->find("event")->as_string() != channel) continue;
    const json::Value* payload = frame->find("payload");
    const std::string type = *payload->find("type")->as_string();
    const char* detail = type == "text_complete"   ? "full_text"
                         : type == "turn_complete" ? "stop_reason"
                         : type == "process_error" ? "error"
                                                   : nullptr;
    if (detail == nullptr) continue;
    const json::Value* value = payload->find(detail);
    closings.push_back(type + ":" + (value != nullptr && value->is_string() ? *value->as_string() : "?"));
  }
  return closings;
}

// Three prompts sent at once to an OpenCode session run one turn after the
// other, in the order sent: the second and third wait on our side until the
// turn before them ended (the stand-in agent records any prompt that
// arrives over a running turn), and each ends with one completion. A prompt
// the agent answers with an error ends as a process_error and an "error"
// completion, and the session takes prompts again afterwards.
TEST_F(SessionLifecycleBridgeTest, OpenCodeRunsQueuedPromptsInOrderAndReportsAFailedPrompt) {
  const fs::path opencode = sandbox_.home() / ".local" / "bin" / "opencode";
  fs::create_symlink(QZ_FAKE_ACP, opencode);
  (void)platform::compute_augmented_path();
  const fs::path wire = sandbox_.home() / "acp-record.txt";
  qz::testing::ScopedEnv recorded("FAKE_ACP_RECORD", wire.string());
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"opencode","isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();
  const std::string session = R"({"sessionId":")" + id + "\"";
  const std::string chat = "opencode-chat-" + id;

  for (const char* prompt : {"gated one", "gated two", "gated three"}) {
    EXPECT_EQ(call("send_message", session + R"(,"prompt":")" + prompt + "\"}").body, "null") << prompt;
  }
  qz::testing::write_text_file(fs::path(wire.string() + ".gate"), "");
  std::string frames;
  for (int turn = 0; turn < 3; ++turn) frames += read_until(events, "turn_complete");
  EXPECT_EQ(turn_closings(frames, chat),
            (std::vector<std::string>{"text_complete:gated one", "turn_complete:end_turn", "text_complete:gated two",
                                      "turn_complete:end_turn", "text_complete:gated three",
                                      "turn_complete:end_turn"}));
  const std::string lines = qz::testing::read_text_file(wire);
  EXPECT_THAT(lines, ::testing::Not(HasSubstr("overlap")));
  const auto first = lines.find(R"("text":"gated one")");
  const auto second = lines.find(R"("text":"gated two")");
  const auto third = lines.find(R"("text":"gated three")");
  ASSERT_NE(third, std::string::npos) << lines;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  EXPECT_EQ(call("send_message", session + R"(,"prompt":"fail this one"})").body, "null");
  EXPECT_EQ(turn_closings(read_until(events, "turn_complete"), chat),
            (std::vector<std::string>{"process_error:session/prompt failed: rpc error -32603: fake prompt failure",
                                      "turn_complete:error"}));
  EXPECT_EQ(call("send_message", session + R"(,"prompt":"gated again"})").body, "null");
  EXPECT_EQ(turn_closings(read_until(events, "turn_complete"), chat),
            (std::vector<std::string>{"text_complete:gated again", "turn_complete:end_turn"}));
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

// An ACP agent's turn cannot be interrupted (it has no control channel, and
// the refusal reaches nothing), but pausing the session stops it: the pause
// cancels the turn in flight and ends the agent, the session stays, and a
// resume loads the same conversation and takes prompts again.
TEST_F(SessionLifecycleBridgeTest, AnAcpTurnIsStoppedByAPauseNotAnInterrupt) {
  struct Agent {
    const char* id;
    const char* name;
  } agents[] = {{"opencode", "OpenCode"}, {"grok", "Grok"}};
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  for (const auto& agent : agents) {
    SCOPED_TRACE(agent.id);
    const fs::path program = sandbox_.home() / ".local" / "bin" / agent.id;
    fs::create_symlink(QZ_FAKE_ACP, program);
    (void)platform::compute_augmented_path();
    const fs::path wire = sandbox_.home() / (std::string(agent.id) + "-record.txt");
    qz::testing::ScopedEnv recorded("FAKE_ACP_RECORD", wire.string());
    TestEventStream events(bridge_->port(), bridge_->token(), "main");
    auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":")" + agent.id +
                                              R"(","isolation":"shared"})");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = *json::parse(created.body)->find("id")->as_string();
    const std::string session = R"({"sessionId":")" + id + "\"";
    const std::string chat = std::string(agent.id) + "-chat-" + id;
    const auto agent_running = [&program] {
      for (const auto& entry : fs::directory_iterator("/proc")) {
        if (qz::testing::read_text_file(entry.path() / "cmdline").find(program.string()) != std::string::npos) {
          return true;
        }
      }
      return false;
    };

    EXPECT_EQ(call("send_message", session + R"(,"prompt":"hold on"})").body, "null");
    const auto interrupted = call("interrupt_session", session + "}");
    EXPECT_EQ(interrupted.status, 422);
    EXPECT_EQ(interrupted.body, std::string("\"Capability not supported by ") + agent.name +
                                    R"x(: send_control_request (ACP has no Claude-style control channel)")x");
    EXPECT_THAT(qz::testing::read_text_file(wire), Not(HasSubstr(R"("method":"session/cancel")")));

    EXPECT_EQ(call("pause_session_process", session + "}").body, "null");
    EXPECT_THAT(qz::testing::read_text_file(wire), HasSubstr(R"("method":"session/cancel")"));
    EXPECT_EQ(turn_closings(read_until(events, "turn_complete"), chat),
              std::vector<std::string>{"turn_complete:cancelled"});
    EXPECT_TRUE(qz::testing::eventually([&] { return !agent_running(); }));

    EXPECT_EQ(call("resume_session_process", session + "}").body, "null");
    const std::string lines = qz::testing::read_text_file(wire);
    const auto load = lines.find(R"("method":"session/load")");
    ASSERT_NE(load, std::string::npos) << lines;
    EXPECT_THAT(lines.substr(load, lines.find('\n', load) - load), HasSubstr(R"("sessionId":"ses_fake_acp_1")"));
    EXPECT_EQ(call("send_message", session + R"(,"prompt":"say hi"})").body, "null");
    EXPECT_THAT(turn_closings(read_until(events, "turn_complete"), chat),
                ::testing::ElementsAre("text_complete:Hello", "turn_complete:end_turn"));
    EXPECT_EQ(call("close_session", session + "}").status, 200);
  }
}

// An OpenCode session in its own worktree: the opencode.json and the
// instructions file the core writes there are not the session's work. The
// manifest leaves them out (a file of the session's own is listed), the
// strict close removes the checkout, and once the user changed the
// configuration it counts as work: strict close keeps it, reclaim calls it
// the only copy, and reclaim lets it go again once it holds what was written.
TEST_F(SessionLifecycleBridgeTest, OpenCodeWorktreeFilesOfTheCoreAreNotTheSessionsWork) {
  const fs::path opencode = sandbox_.home() / ".local" / "bin" / "opencode";
  fs::create_symlink(QZ_FAKE_ACP, opencode);
  (void)platform::compute_augmented_path();
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  const auto create = [&] {
    auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"opencode","isolation":"worktree"})");
    EXPECT_EQ(created.status, 200) << created.body;
    auto parsed = json::parse(created.body);
    return std::pair(*parsed->find("id")->as_string(), fs::path(*parsed->find("worktree_path")->as_string()));
  };
  const auto manifest_of = [&](const std::string& id) {
    return call("session_change_manifest", R"({"sessionId":")" + id + R"("})").body;
  };

  {
    const auto [id, worktree] = create();
    ASSERT_TRUE(fs::exists(worktree / "opencode.json"));
    const std::string manifest = manifest_of(id);
    EXPECT_THAT(manifest, ::testing::Not(HasSubstr("opencode")));
    qz::testing::write_text_file(worktree / "notes.txt", "mine\n");
    EXPECT_THAT(manifest_of(id), HasSubstr(R"("path":"notes.txt")"));
    fs::remove(worktree / "notes.txt");
    auto closed = call("close_session", R"({"sessionId":")" + id + R"(","requireWorktreeRemoved":true})");
    EXPECT_THAT(closed.body, HasSubstr(R"("processClosed":true)"));
    EXPECT_THAT(closed.body, HasSubstr(R"("worktreeSweep":"removed")"));
    EXPECT_FALSE(fs::exists(worktree));
  }

  const auto [id, worktree] = create();
  const std::string written = qz::testing::read_text_file(worktree / "opencode.json");
  qz::testing::write_text_file(worktree / "opencode.json", written + "\n");
  EXPECT_THAT(manifest_of(id), HasSubstr(R"("path":"opencode.json")"));
  auto kept = call("close_session", R"({"sessionId":")" + id + R"(","requireWorktreeRemoved":true})");
  EXPECT_THAT(kept.body, HasSubstr("KeptDirty"));
  ASSERT_EQ(call("close_session", R"({"sessionId":")" + id + R"("})").status, 200);
  ASSERT_TRUE(fs::exists(worktree));
  // A later run knows the session only by its closed row.
  sandbox_.state().live_sessions.lock()->erase(id);
  const std::string listing_body = R"({"projectPath":)" + project + "}";
  EXPECT_THAT(call("list_reclaimable_worktrees", listing_body).body, HasSubstr("the only copy"));
  qz::testing::write_text_file(worktree / "opencode.json", written);
  const std::string listed = call("list_reclaimable_worktrees", listing_body).body;
  EXPECT_THAT(listed, HasSubstr(worktree.filename().string()));
  EXPECT_THAT(listed, ::testing::Not(HasSubstr("the only copy")));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    EXPECT_THAT(qz::testing::read_text_file(entry.path() / "cmdline"), ::testing::Not(HasSubstr(opencode.string())));
  }
}

// An OpenCode agent that dies during a turn: the turn ends once, as the
// prompt whose answer can no longer come, then the agent's end is reported
// with its exit code and its standard error as written; the session resumes
// at once.
TEST_F(SessionLifecycleBridgeTest, OpenCodeAgentThatDiesMidTurnEndsItOnceAndResumes) {
  const fs::path opencode = sandbox_.home() / ".local" / "bin" / "opencode";
  fs::create_symlink(QZ_FAKE_ACP, opencode);
  (void)platform::compute_augmented_path();
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"opencode","isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();
  const std::string session = R"({"sessionId":")" + id + "\"";

  EXPECT_EQ(call("send_message", session + R"(,"prompt":"crash now"})").body, "null");
  const std::string frames = read_until(events, "process_exited");
  EXPECT_EQ(turn_closings(frames, "opencode-chat-" + id),
            (std::vector<std::string>{"text_complete:Wor", "process_error:session/prompt failed: request was cancelled",
                                      "turn_complete:error",
                                      "process_error:opencode acp exited unexpectedly (code Some(1))"}));
  EXPECT_THAT(frames, HasSubstr(R"("exit_code":1,"stderr_tail":"\u001b[31mError:\u001b[0m provider connection lost")"));

  EXPECT_EQ(call("resume_session_process", session + "}").body, "null");
  EXPECT_EQ(call("send_message", session + R"(,"prompt":"say hi"})").body, "null");
  EXPECT_THAT(read_until(events, "turn_complete"), HasSubstr(R"("full_text":"Hello")"));
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

// A Claude Code CLI that ends as soon as it starts is a created session:
// the create answers, and the chat hears of the end once, by process_exited
// with the CLI's code and what it wrote, after which the session is idle.
TEST_F(SessionLifecycleBridgeTest, ACliThatEndsAtOnceIsCreatedAndItsExitReported) {
  sandbox_.install_claude_script(
      "[ \"$1\" = \"--version\" ] && { echo '2.1.207 (Claude Code)'; exit 0; }\n"
      "echo 'this account cannot start here' >&2\nexit 1\n");
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  auto created = call("create_session", R"({"projectPath":)" + project + R"(,"isolation":"worktree"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();
  const std::string frames = read_until(events, "process_exited");
  EXPECT_THAT(frames, HasSubstr(R"("type":"process_exited","session_id":")" + id +
                                R"(","exit_code":1,"stderr_tail":"this account cannot start here",)"));
  EXPECT_EQ(turn_closings(frames, "claude-chat-" + id), std::vector<std::string>{});
  EXPECT_EQ(sandbox_.state().live_sessions.lock()->at(id).status, agents::LiveSessionStatus::kIdle);
  EXPECT_EQ(call("close_session", R"({"sessionId":")" + id + R"("})").status, 200);
}

// Once its rows name its new worktree, a create has done what needs the
// worktree lifecycle lock: another holder is given the lock while the
// create's agent is still starting (the Codex app-server held before it
// answers "initialize"), and the create answers after, connected.
TEST_F(SessionLifecycleBridgeTest, AnotherHolderGetsTheLifecycleLockWhileACreatedSessionsAgentStarts) {
  const fs::path started = sandbox_.home() / "app-server-started";
  const fs::path release = sandbox_.home() / "app-server-release";
  const fs::path codex = sandbox_.home() / ".local" / "bin" / "codex";
  qz::testing::write_text_file(codex, "#!/bin/sh\ncase \" $* \" in *' app-server '*) touch '" + started.string() +
                                          "'; while [ ! -e '" + release.string() +
                                          "' ]; do sleep 0.01; done;; esac\nexec '" QZ_FAKE_CODEX "' \"$@\"\n");
  fs::permissions(codex, fs::perms::owner_all);
  (void)platform::compute_augmented_path();
  qz::testing::ScopedEnv codex_home("CODEX_HOME", (sandbox_.home() / "codex-home").string());
  std::string project;
  json::write_escaped_string(project, sandbox_.project().string());
  auto create = std::async(std::launch::async, [&] {
    return call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"codex","isolation":"worktree"})");
  });
  ASSERT_TRUE(qz::testing::eventually([&] { return fs::exists(started); })) << "the app-server never started";

  auto taken = worktree::try_worktree_lifecycle_lock_blocking(sandbox_.state().worktree_lifecycle_gate,
                                                              worktree::default_lifecycle_lock_opener());
  EXPECT_TRUE(taken.has_value() && taken->has_value()) << "the create still held the lock while its agent started";
  taken.reset();
  qz::testing::write_text_file(release, "");
  const auto created = create.get();
  ASSERT_EQ(created.status, 200) << created.body;
  auto record = json::parse(created.body);
  EXPECT_EQ(*record->find("status")->as_string(), "connected");
  EXPECT_EQ(call("close_session", R"({"sessionId":")" + *record->find("id")->as_string() + R"("})").status, 200);
}

// The numbers (nanoseconds) in a stamp file, one a line, in file order.
std::vector<long long> read_stamps(const fs::path& file) {
  std::vector<long long> stamps;
  std::istringstream lines(qz::testing::read_text_file(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) stamps.push_back(std::stoll(line));
  }
  return stamps;
}

// Creates on 4 repositories at once queue on the worktree lifecycle lock
// only for their locked part: what a create does before the lock (here the
// agent's slow version probe, 2 s) runs beside the other creates; their
// agents start one locked part apart, not one
// whole create apart. The locked part is measured first in the same test: a
// create held at the lock until its probe is done, from the lock's release
// until the create lets go of it again.
TEST_F(SessionLifecycleBridgeTest, ConcurrentCreatesQueueOnlyForTheirLockedPart) {
  const fs::path stamps = sandbox_.home() / "agent-starts";
  const fs::path probes = sandbox_.home() / "version-probes";
  sandbox_.install_claude_script("if [ \"$1\" = \"--version\" ]; then sleep 2; date +%s%N >> '" + probes.string() +
                                 "'; else date +%s%N >> '" + stamps.string() + "'; fi\nexec /bin/sh '" +
                                 qz::testing::fake_claude_script().string() + "' \"$@\"\n");
  auto create_body = [](const fs::path& folder) {
    std::string project;
    json::write_escaped_string(project, folder.string());
    return R"({"projectPath":)" + project + R"(,"isolation":"worktree"})";
  };
  auto answered_ok = [](const qz::testing::HttpReply& reply) {
    auto record = json::parse(reply.body);
    return reply.status == 200 && record.has_value() && record->find("status") != nullptr &&
           record->find("status")->as_string() != nullptr && *record->find("status")->as_string() == "connected";
  };

  auto hold = [](std::shared_ptr<sync::AsyncMutex> gate)
      -> boost::asio::awaitable<std::shared_ptr<worktree::WorktreeLifecycleGuard>> {
    auto held = co_await worktree::acquire_worktree_lifecycle_lock(std::move(gate));
    if (!held.has_value()) co_return nullptr;
    co_return std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*held));
  };
  auto guard = qz::testing::block_on(sandbox_.runtime().executor(), hold(sandbox_.state().worktree_lifecycle_gate));
  ASSERT_NE(guard, nullptr);
  auto held_create =
      std::async(std::launch::async, [&] { return call("create_session", create_body(sandbox_.project())); });
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (read_stamps(probes).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool probed_while_held = read_stamps(probes).size() == 1;
  if (!probed_while_held) guard.reset();  // lets the held create end before the test does
  ASSERT_TRUE(probed_while_held) << "the version probe did not run while the lock was held";
  EXPECT_TRUE(read_stamps(stamps).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto released = std::chrono::steady_clock::now();
  guard.reset();
  // Asked again once the create surely took it, the lock comes back when the
  // create lets go of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  guard = qz::testing::block_on(sandbox_.runtime().executor(), hold(sandbox_.state().worktree_lifecycle_gate));
  const auto locked_part = std::chrono::steady_clock::now() - released;
  guard.reset();
  const auto held_reply = held_create.get();
  ASSERT_TRUE(answered_ok(held_reply)) << held_reply.body;
  EXPECT_LT(locked_part, std::chrono::seconds(1)) << "the create kept the lock beyond its locked part";

  std::vector<std::unique_ptr<qz::testing::GitRepo>> repositories;
  for (int i = 0; i < 4; ++i) {
    repositories.push_back(std::make_unique<qz::testing::GitRepo>());
    repositories.back()->commit_file("README.md", "repository " + std::to_string(i) + "\n", "first");
  }
  std::vector<std::future<qz::testing::HttpReply>> creates;
  for (const auto& repository : repositories) {
    creates.push_back(std::async(
        std::launch::async, [&, folder = repository->path()] { return call("create_session", create_body(folder)); }));
  }
  for (auto& create : creates) EXPECT_TRUE(answered_ok(create.get()));
  // A create answers once its agent is started; the agent writes its stamp
  // as it runs.
  qz::testing::wait_for_file_text(stamps, [](const std::string& text) {
    return std::ranges::count(text, '\n') >= 5;
  });
  auto started = read_stamps(stamps);
  ASSERT_EQ(started.size(), 5u);
  started.erase(started.begin());
  std::sort(started.begin(), started.end());
  // A locked part again and a second of margin: the locked part is tens of
  // milliseconds, and four creates at once on a loaded machine stretch each
  // other's. A create held at the lock for its whole run would start its
  // agent a whole create (the 2 s probe and the locked part)
  // after the one before, which stays beyond the bound while a locked part
  // is under a second.
  const auto bound =
      std::chrono::duration_cast<std::chrono::nanoseconds>(locked_part * 2 + std::chrono::seconds(1)).count();
  for (std::size_t i = 1; i < started.size(); ++i) {
    EXPECT_LE(started[i] - started[i - 1], bound)
        << "agent " << i + 1 << " started " << (started[i] - started[i - 1]) / 1'000'000 << " ms after agent " << i
        << "; one locked part is " << std::chrono::duration_cast<std::chrono::milliseconds>(locked_part).count()
        << " ms";
  }
}

}  // namespace
}  // namespace qz::lib::session_lifecycle_bridge_test
