// Project context on every prompt, through the shell bridge: a session
// created in an indexed repository holds a lease on its scope and a tool
// server URL in its agent's --mcp-config, its prompts reach the fake Claude
// CLI behind a cited packet (the agent had the tools' instructions at its
// start, so no activation notice), the compilation shows in the status and
// diagnostics, and closing the session releases the scope and revokes the
// tool URL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "agents/session_tables/command_result_ledger.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "ipc/command_table.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "project_context/manager_prompt_engine.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "project_context/tools/context_tool_calls.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "session_flows/prompt/prompt_context.hpp"
#include "session_flows/prompt/turn_bookkeeping.hpp"
#include "sessions/response_only_workspaces.hpp"
#include "support/block_on.hpp"
#include "support/bridge_test_client.hpp"
#include "support/eventually.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/managed_team_service.hpp"
#include "support/process_wait.hpp"
#include "support/text_file.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::lib::project_context_prompt_bridge_test {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
namespace pc = project_context;
using qz::testing::TestHttpConnection;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr auto kWait = std::chrono::seconds(30);

class ProjectContextPromptBridgeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fs::create_directories(record());
    sandbox_.repo().write("src/main.rs", "fn main() {}\n");
    sandbox_.repo().write("README.md", "# Demo\n\nRun `cargo test` before committing.\n");
    sandbox_.repo().git("add -A");
    sandbox_.repo().git("commit -q -m main");
    auto& state = sandbox_.state();
    settings::ProjectContextConfig config;
    config.enabled = GetParam();
    state.project_context = std::make_shared<pc::ContextManager>(pc::ContextManagerOptions{
        .store_root = sandbox_.home() / "pc-stores",
        .config_override = config,
        .task_executor = sandbox_.runtime().executor()});
    state.prompt_context_engine = std::make_shared<pc::ManagerPromptContextEngine>(state.project_context);
    state.agent_event_tap = std::make_shared<session_flows::TurnBookkeepingTap>(
        state.prompt_context_engine, state.pending_verifications, session_flows::SpecWriterSessionLookup{},
        sandbox_.runtime().executor());
    state.context_bridge = std::make_shared<pc::ContextBridgeSlot>();
    // The query tool's 150 ms are wall time: under a sanitizer on a busy
    // machine a compilation outruns them and answers "unavailable" with
    // "timeout", which is not what these tests are about.
    auto tools = qz::testing::block_on(
        sandbox_.runtime().executor(),
        pc::start_context_bridge_listener(*state.context_bridge, 0,
                                          pc::context_tool_call_handler(state.prompt_context_engine, kWait)));
    ASSERT_TRUE(tools.has_value()) << tools.error().display();
    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(register_commands(*table).has_value());
    app_.create_window("main");
    app_.state().manage(sandbox_.shared_state());
    app_.state().manage(state.project_context);
    app_.state().manage(state.prompt_context_engine);
    app_.state().manage(std::make_shared<worktree::WorkspaceWriteGate>(*sandbox_.state().database,
                                                                       sandbox_.state().worktree_lifecycle_gate));
    qz::testing::manage_team_service(app_.state(), sandbox_.shared_state());
    app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    app_.state().manage(std::make_shared<terminal::TerminalPool>());
    app_.state().manage(std::make_shared<session_flows::ApprovalDecisionLedger>());
    app_.state().manage(std::make_shared<sessions::ResponseOnlyWorkspaces>());
    auto started =
        qz::testing::LoopThreadBridge::start(app_, make_call_dispatcher(table, sandbox_.runtime().executor()));
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
    json::write_escaped_string(project_, sandbox_.project().string());
  }

  void TearDown() override {
    bridge_.reset();
    if (sandbox_.state().context_bridge) {
      qz::testing::block_on(sandbox_.runtime().executor(),
                            pc::shutdown_context_bridge(*sandbox_.state().context_bridge));
    }
  }

  // The project-context server URL of the fake CLI's --mcp-config file.
  std::string context_tool_url() {
    const std::string args = qz::testing::read_text_file(record() / "args");
    std::vector<std::string> argv;
    for (std::size_t start = 0; start < args.size();) {
      const std::size_t end = std::min(args.find('\0', start), args.size());
      argv.push_back(args.substr(start, end - start));
      start = end + 1;
    }
    const auto flag = std::find(argv.begin(), argv.end(), "--mcp-config");
    if (flag == argv.end() || flag + 1 == argv.end()) return {};
    auto config = json::parse(qz::testing::read_text_file(*(flag + 1)));
    if (!config.has_value()) return {};
    const json::Value* servers = config->find("mcpServers");
    const json::Value* server = servers != nullptr ? servers->find("quillarbor_project_context") : nullptr;
    const json::Value* url = server != nullptr ? server->find("url") : nullptr;
    return url != nullptr && url->is_string() ? *url->as_string() : std::string();
  }

  [[nodiscard]] fs::path record() const { return sandbox_.home() / "record"; }

  qz::testing::HttpReply call(const std::string& command, const std::string& body) {
    TestHttpConnection connection(bridge_->port(), 30);
    return connection.request(http::verb::post, "/ipc/" + command, body,
                              {{"Authorization", "Bearer " + bridge_->token()}, {"Content-Type", "application/json"}});
  }

  json::Value status() {
    auto reply = call("project_context_get_status", R"({"projectPath":)" + project_ + "}");
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << reply.body;
    return parsed.has_value() ? std::move(*parsed) : json::Value();
  }

  std::string state_word() {
    const json::Value record = status();
    const json::Value* word = record.find("state");
    return word != nullptr && word->is_string() ? *word->as_string() : std::string();
  }

  // Waits until the scope's index is ready (and `also` holds, when given);
  // answers the state that ended the wait. Once ready, a later pass (a
  // change, a debounced job) may show "partial" for a while, so the state is
  // judged as the wait saw it, not read again.
  std::string wait_until_ready(const std::function<bool()>& also = {}) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string state = state_word();
    while ((state != "ready" || (also && !also())) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      state = state_word();
    }
    return state;
  }

  // The text of the user message on each line the fake CLI received.
  std::vector<std::string> prompts_received(std::size_t at_least) {
    std::vector<std::string> texts;
    (void)qz::testing::wait_for_file_text(
        record() / "prompts",
        [&](const std::string& lines) {
          texts = user_texts(lines);
          return texts.size() >= at_least;
        },
        kWait);
    return texts;
  }

  // The user message of each whole line in `lines`.
  static std::vector<std::string> user_texts(const std::string& lines) {
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (start < lines.size()) {
      const std::size_t end = std::min(lines.find('\n', start), lines.size());
      auto line = json::parse(lines.substr(start, end - start));
      start = end + 1;
      if (!line.has_value()) continue;
      const json::Value* content = line->find("message") ? line->find("message")->find("content") : nullptr;
      if (content == nullptr) continue;
      if (content->is_string()) {
        texts.push_back(*content->as_string());
      } else if (const auto* parts = content->as_array(); parts != nullptr && !parts->empty()) {
        const json::Value* text = parts->front().find("text");
        if (text != nullptr && text->is_string()) texts.push_back(*text->as_string());
      }
    }
    return texts;
  }

  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv no_title_hook_{"FAKE_CLAUDE_SKIP_TITLE_HOOK", "1"};
  qz::testing::ScopedEnv record_{"FAKE_CLAUDE_RECORD", (sandbox_.home() / "record").string()};
  qz::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", sandbox_.home().string()};
  shell::ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
  std::string project_;
};

TEST_P(ProjectContextPromptBridgeTest, FirstPromptCarriesACitedPacket) {
  const bool enabled = GetParam();
  auto created = call("create_session", R"({"projectPath":)" + project_ + R"(,"isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto record = json::parse(created.body);
  ASSERT_TRUE(record.has_value());
  const std::string session = R"({"sessionId":")" + *record->find("id")->as_string() + "\"";
  auto& manager = *sandbox_.state().project_context;
  EXPECT_EQ(manager.list_registry_entries().size(), 1U) << "the session's lease registers its scope";

  if (enabled) {
    // A pass shows "partial" from its first finished stage until its last.
    EXPECT_THAT(state_word(), ::testing::AnyOf("building", "partial", "ready"));
    ASSERT_EQ(wait_until_ready(), "ready");
  }

  const std::string task = "fix the failing build in src/main.rs";
  ASSERT_EQ(call("send_message", session + R"(,"prompt":")" + task + "\"}").body, "null");
  auto first = prompts_received(1);
  ASSERT_EQ(first.size(), 1U);
  if (!enabled) {
    EXPECT_EQ(first[0], task) << "with project context off the prompt goes out unchanged";
  } else {
    // The packet has a compile deadline of its own: on a loaded machine a
    // compile may miss it, and the prompt then goes out unchanged with
    // "deadline" as the recorded abstention. No other reason lets a prompt
    // through without its packet; the prompt is sent again until one is in
    // time. The abstention is recorded off the prompt's path, so it may
    // land after the prompt reached the agent.
    for (std::size_t sent = 1; !first.back().starts_with("<quillarbor_project_context") && sent < 10; ++sent) {
      qz::testing::eventually([&] { return manager.metrics.read_last_abstention().has_value(); });
      ASSERT_EQ(manager.metrics.read_last_abstention(), std::optional<std::string>("deadline")) << first.back();
      ASSERT_EQ(call("send_message", session + R"(,"prompt":")" + task + "\"}").body, "null");
      first = prompts_received(sent + 1);
      ASSERT_EQ(first.size(), sent + 1);
    }
    const std::size_t earlier = first.size() - 1;
    first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(earlier));
    // The agent was handed the tools' instructions at its start, so the
    // packet comes without the activation notice.
    EXPECT_THAT(first[0], StartsWith("<quillarbor_project_context schema_version=\"1\""));
    EXPECT_THAT(first[0], HasSubstr("src/main.rs"));
    EXPECT_LT(first[0].find("</quillarbor_project_context>"), first[0].rfind(task));

    ASSERT_EQ(call("send_message", session + R"(,"prompt":"and explain src/main.rs"})").body, "null");
    auto both = prompts_received(earlier + 2);
    ASSERT_EQ(both.size(), earlier + 2);
    both.erase(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(earlier));
    EXPECT_THAT(both[1], Not(HasSubstr(std::string(session_flows::kProjectContextActivationNotice))));

    const json::Value usage = *status().find("usage30d");
    EXPECT_GE(*usage.find("packetsCompiled")->as_u64(), 1U);
    auto diagnostics = json::parse(
        call("project_context_get_diagnostics", R"({"projectPath":)" + project_ + "}").body);
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_NE(diagnostics->find("lastCompileLatencyMs"), nullptr);
    EXPECT_GE(manager.metrics.counter_value("compiled"), 1U);
    // The delivered packet's citations are a signal of the session's turn.
    const auto turn = manager.session_phases.find(*record->find("id")->as_string());
    ASSERT_TRUE(turn.has_value());
    EXPECT_TRUE(std::any_of(turn->event_log.begin(), turn->event_log.end(),
                            [](const auto& entry) { return entry.first == "citation"; }));

    // A commit asks for a deferred refresh of the project's workspaces.
    sandbox_.repo().write("src/lib.rs", "pub fn f() {}\n");
    auto committed = call("git_commit", R"({"projectPath":)" + project_ + R"(,"message":"lib"})");
    ASSERT_EQ(committed.status, 200) << committed.body;
    const auto jobs = manager.jobs.snapshot();
    EXPECT_TRUE(std::any_of(jobs.begin(), jobs.end(),
                            [](const pc::ContextJob& job) { return job.reason == pc::TriggerReason::kCommit; }));
  }

  // The mark that spares the agent the activation notice goes with the lease.
  const std::string id = *record->find("id")->as_string();
  auto& engine = *sandbox_.state().prompt_context_engine;
  EXPECT_EQ(pc::context_session_seen(engine, id), enabled) << "with project context on the agent starts instructed";
  auto closed = call("close_session", session + "}");
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_TRUE(manager.list_registry_entries().empty()) << "closing the session releases its scope";
  EXPECT_FALSE(pc::context_session_seen(engine, id));
}

// A prompt starts the session's next turn in the phase metrics: the record
// of a turn that ended gives way to a fresh one as the prompt goes out,
// before the agent says a word (the stand-in here never answers prompts).
TEST_P(ProjectContextPromptBridgeTest, APromptStartsTheSessionsNextTurn) {
  const bool enabled = GetParam();
  qz::testing::ScopedEnv silent{"FAKE_CLAUDE_HOLD_PROMPT", "1"};
  auto created = call("create_session", R"({"projectPath":)" + project_ + R"(,"isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto record = json::parse(created.body);
  ASSERT_TRUE(record.has_value());
  const std::string id = *record->find("id")->as_string();
  const std::string session = R"({"sessionId":")" + id + "\"";
  auto& phases = sandbox_.state().project_context->session_phases;
  const auto prompt = [&](const std::string& text) {
    return call("send_message", session + R"(,"prompt":")" + text + R"(","skipContextEnrichment":true})").body;
  };

  ASSERT_EQ(prompt("first"), "null");
  ASSERT_EQ(call("interrupt_session", session + "}").body, "null");
  if (enabled) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto turn = phases.find(id);
      if (turn && turn->outcome) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto ended = phases.find(id);
    ASSERT_TRUE(ended.has_value());
    ASSERT_EQ(ended->outcome, "interrupted");
  }

  ASSERT_EQ(prompt("second"), "null");
  const auto next = phases.find(id);
  if (enabled) {
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->outcome, std::nullopt);
    EXPECT_TRUE(next->event_log.empty());
  } else {
    EXPECT_FALSE(next.has_value()) << "with project context off no turn is measured";
  }
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

TEST_P(ProjectContextPromptBridgeTest, TheAgentReachesItsToolServerUntilTheSessionCloses) {
  auto created = call("create_session", R"({"projectPath":)" + project_ + R"(,"isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto created_record = json::parse(created.body);
  ASSERT_TRUE(created_record.has_value());
  const std::string session = R"({"sessionId":")" + *created_record->find("id")->as_string() + "\"";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!fs::exists(record() / "args") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string url = context_tool_url();
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_THAT(url, StartsWith(prefix));
  const std::size_t path_at = url.find("/pc-mcp/");
  ASSERT_NE(path_at, std::string::npos) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), path_at - prefix.size())));
  EXPECT_NE(port, 0);
  const std::string path = url.substr(path_at);
  EXPECT_EQ(path.size(), std::string("/pc-mcp/").size() + 43);

  const auto post = [&](const std::string& target, const std::string& body,
                        const std::map<std::string, std::string>& headers = {}) {
    return TestHttpConnection(port).request(http::verb::post, target, body, headers);
  };
  auto init = json::parse(post(path, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").body);
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->find("result")->find("instructions")->as_string()->size(), 725U);
  auto tools = json::parse(post(path, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})").body);
  ASSERT_TRUE(tools.has_value());
  EXPECT_EQ(tools->find("result")->find("tools")->as_array()->size(), 2U);
  EXPECT_EQ(TestHttpConnection(port).request(http::verb::get, path).status, 405);
  EXPECT_EQ(post("/pc-mcp/" + std::string(43, 'A'), R"({"id":3,"method":"ping"})").status, 401);
  EXPECT_EQ(post(path, R"({"id":3,"method":"ping"})", {{"Host", "example.com"}}).status, 403);

  // The two tools answer from the engine: off, both say so; on, the query
  // is served from the indexed scope and the report lands in the journal.
  if (GetParam()) {
    ASSERT_EQ(wait_until_ready(), "ready");
  }
  const auto tool_result = [&](const std::string& arguments, const std::string& tool) {
    const auto reply = post(path, R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":")" + tool +
                                      R"(","arguments":)" + arguments + "}}");
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << reply.body;
    const json::Value* result = parsed ? parsed->find("result") : nullptr;
    EXPECT_NE(result, nullptr) << reply.body;
    if (result == nullptr) return json::Value();
    EXPECT_EQ(result->find("isError")->as_bool(), false);
    const json::Value structured = *result->find("structuredContent");
    EXPECT_EQ(*(*result->find("content")->as_array())[0].find("text")->as_string(), json::to_string(structured));
    return structured;
  };
  // A query the machine holds past its 150 ms answers "timeout" (and counts
  // for nothing): it is asked again.
  json::Value query;
  const auto answered_by = std::chrono::steady_clock::now() + kWait;
  do {
    query = tool_result(R"({"phase":"lookup","task":"where is main defined","predictedPaths":["src/main.rs"]})",
                        "quillarbor_project_context_query");
  } while (query.find("reason") != nullptr && query.find("reason")->as_string() != nullptr &&
           *query.find("reason")->as_string() == "timeout" && std::chrono::steady_clock::now() < answered_by);
  const std::string query_status = *query.find("status")->as_string();
  EXPECT_EQ(*query.find("phase")->as_string(), "lookup");
  const json::Value report = tool_result(
      R"({"taskOutcome":"completed","observations":[{"claim":"README.md asks for cargo test before commits",)"
      R"("kind":"constraint","paths":["README.md"],"evidence":[{"path":"README.md","line":3}]}]})",
      "quillarbor_project_context_report");
  if (!GetParam()) {
    EXPECT_EQ(query_status, "disabled");
    EXPECT_EQ(*report.find("status")->as_string(), "disabled");
  } else {
    EXPECT_THAT(query_status, ::testing::AnyOf("compiled", "abstained")) << json::to_string(query);
    EXPECT_EQ(query.find("packetId") != nullptr, query_status == "compiled");
    if (const json::Value* id = query.find("packetId")) {
      EXPECT_THAT(*id->as_string(), ::testing::MatchesRegex("packet-[0-9a-f]{32}"));
    }
    EXPECT_EQ(*report.find("status")->as_string(), "accepted");
    ASSERT_EQ(report.find("acceptedObservationIds")->as_array()->size(), 1U);
    const auto& metrics = sandbox_.state().project_context->metrics;
    EXPECT_EQ(metrics.counter_value("phase_queries"), 1U);
    EXPECT_EQ(metrics.counter_value("reports_accepted"), 1U);
    // The journal line is written by a detached job.
    std::string journal;
    const auto written_by = std::chrono::steady_clock::now() + kWait;
    while (journal.empty() && std::chrono::steady_clock::now() < written_by) {
      for (const auto& entry : fs::recursive_directory_iterator(sandbox_.home() / "pc-stores")) {
        if (entry.path().filename() == "observations.jsonl") journal = qz::testing::read_text_file(entry.path());
      }
      if (journal.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1);
    EXPECT_THAT(journal, HasSubstr("README.md asks for cargo test before commits"));
    EXPECT_THAT(journal, HasSubstr(R"("authority":"agent_observation")"));
    // The observation is a claim of the store too: a later query cites it.
    std::string packet;
    const auto cited_by = std::chrono::steady_clock::now() + kWait;
    while (packet.find("cargo test before commits") == std::string::npos &&
           std::chrono::steady_clock::now() < cited_by) {
      const json::Value later = tool_result(R"({"phase":"plan","task":"change README.md","predictedPaths":["README.md"]})",
                                            "quillarbor_project_context_query");
      packet = *later.find("packet")->as_string();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_THAT(packet, HasSubstr("README.md asks for cargo test before commits"));
  }

  auto closed = call("close_session", session + "}");
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(post(path, R"({"id":4,"method":"ping"})").status, 401) << "closing the session revokes its capability";
}

// A session reopened after a core restart holds no lease; if its agent then
// fails to spawn, the restart gives back the lease it took and the tool
// capability issued with it, so nothing is left that reaches the tools.
TEST_P(ProjectContextPromptBridgeTest, AFailedRestartLeavesNoToolCapability) {
  auto created = call("create_session", R"({"projectPath":)" + project_ + R"(,"isolation":"shared"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = *json::parse(created.body)->find("id")->as_string();
  const std::string session = R"({"sessionId":")" + id + "\"}";
  auto& state = sandbox_.state();
  const auto revoke = [&] {
    return qz::testing::block_on(sandbox_.runtime().executor(), [&]() -> boost::asio::awaitable<std::size_t> {
      auto held = co_await state.context_bridge->lock();
      co_return (*held)->capabilities->revoke_session(id);
    }());
  };
  ASSERT_EQ(call("pause_session_process", session).body, "null");
  // What a restarted core starts with: no lease and no capability.
  qz::testing::block_on(sandbox_.runtime().executor(), pc::release_session_context(state.project_context, id));
  ASSERT_EQ(revoke(), 1U);

  sandbox_.install_claude(std::nullopt);
  std::ofstream(sandbox_.claude_path()) << "#!/nonexistent/interpreter\n";
  fs::permissions(sandbox_.claude_path(), fs::perms::owner_all);
  const auto resumed = call("resume_session_process", session);
  EXPECT_THAT(resumed.body, HasSubstr("Failed to spawn")) << resumed.body;
  EXPECT_EQ(revoke(), 0U) << "the failed restart left a live tool capability";
  EXPECT_EQ(call("close_session", session).status, 200);
}

// The proof road needs the report tool, which answers only with project
// context on (with it off the tool says "disabled", as the tool-server test
// above shows): these run with it on alone. The fake CLI answers every
// prompt with the turn lines of one Bash call and its passing result.
class ProjectContextProofBridgeTest : public ProjectContextPromptBridgeTest {
 protected:
  // What the fake CLI answers the next prompts with: a Bash call of
  // `command` under `tool_use_id` and its passing result.
  void script_turn(const std::string& command, const std::string& tool_use_id) {
    script_tool_calls({{"Bash", tool_use_id, R"({"command":")" + command + R"("})"}});
  }

  struct ToolCall {
    std::string name;
    std::string tool_use_id;
    std::string input;  // a JSON object
  };

  // What the fake CLI answers the next prompts with: each call and its
  // passing result, in order.
  void script_tool_calls(const std::vector<ToolCall>& calls) {
    std::string lines;
    for (const auto& call : calls) {
      lines += R"({"type":"assistant","message":{"id":"msg_)" + call.tool_use_id +
               R"(","type":"message","role":"assistant","model":"claude-test","content":[{"type":"tool_use","id":")" +
               call.tool_use_id + R"(","name":")" + call.name + R"(","input":)" + call.input +
               R"(}]},"session_id":"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a"})"
               "\n"
               R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
               call.tool_use_id +
               R"(","content":"test result: ok","is_error":false}]},"session_id":"9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a"})"
               "\n";
    }
    const fs::path turn_lines = sandbox_.home() / "turn-lines";
    qz::testing::write_text_file(turn_lines, lines);
    if (!turn_lines_) turn_lines_.emplace("FAKE_CLAUDE_TURN_LINES", turn_lines.string());
  }

  // Creates a shared session once its scope is indexed and finds its tool
  // server; the session id member text for the commands.
  std::string open_session(const std::string& command, const std::string& tool_use_id) {
    script_turn(command, tool_use_id);
    auto created = call("create_session", R"({"projectPath":)" + project_ + R"(,"isolation":"shared"})");
    EXPECT_EQ(created.status, 200) << created.body;
    auto created_record = json::parse(created.body);
    if (!created_record.has_value()) return {};
    EXPECT_EQ(wait_until_ready([&] { return fs::exists(record() / "args"); }), "ready");
    const std::string url = context_tool_url();
    const std::size_t path_at = url.find("/pc-mcp/");
    EXPECT_NE(path_at, std::string::npos) << url;
    if (path_at == std::string::npos) return {};
    tool_port_ = static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
    tool_path_ = url.substr(path_at);
    return R"({"sessionId":")" + *created_record->find("id")->as_string() + "\"";
  }

  // Sends a prompt and waits until the Bash result it brings reaches the ledger.
  void run_the_command(const std::string& session) {
    const std::size_t held_before = agents::command_result_ledger().size();
    ASSERT_EQ(call("send_message", session + R"(,"prompt":"run the tests"})").body, "null");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (agents::command_result_ledger().size() == held_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(agents::command_result_ledger().size(), held_before) << "the Bash result reaches the ledger";
  }

  // The structured answer of one call of a context tool.
  json::Value tool_call(const std::string& tool, const std::string& arguments) {
    const auto reply = TestHttpConnection(tool_port_).request(
        http::verb::post, tool_path_,
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
            arguments + "}}");
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << reply.body;
    const json::Value* result = parsed ? parsed->find("result") : nullptr;
    EXPECT_NE(result, nullptr) << reply.body;
    return result != nullptr ? *result->find("structuredContent") : json::Value();
  }

  json::Value report(const std::string& proofs) {
    return tool_call("quillarbor_project_context_report",
                     R"({"taskOutcome":"completed","runtimeProofs":)" + proofs + "}");
  }

  // The stored row of a proof (written by a detached job) as "column=value"
  // texts, NULL for a null column; empty until it is there.
  std::vector<std::string> stored_proof(const std::string& proof_id) {
    std::vector<std::string> row;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (row.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const auto& store : sandbox_.state().project_context->list_store_handles()) {
        auto connection = store->lock();
        auto statement = connection->prepare(
            "SELECT command_or_check, outcome, verified, ifnull(evidence_ref, 'NULL'), version_kind, "
            "workspace_generation FROM pc_runtime_proofs WHERE id = ?1");
        EXPECT_TRUE(statement.has_value());
        if (!statement.has_value() || !statement->bind(1, proof_id).has_value()) return row;
        if (auto step = statement->step(); step && *step) {
          row = {statement->get<std::string>(0), statement->get<std::string>(1),
                 "verified=" + std::to_string(statement->get<std::int64_t>(2)), statement->get<std::string>(3),
                 statement->get<std::string>(4), "generation=" + std::to_string(statement->get<std::int64_t>(5))};
        }
      }
      if (row.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return row;
  }

  // The workspace's live change generation as the engine keeps it.
  std::uint64_t live_generation() {
    auto& manager = *sandbox_.state().project_context;
    const auto entries = manager.list_registry_entries();
    if (entries.empty()) return 0;
    const auto live = manager.memory.live_state(entries.front().scope.workspace_key);
    return live ? live->generation : 0;
  }

  // Writes a file of the workspace and waits until the watcher counted it.
  void change_workspace(const std::string& path, const std::string& content) {
    const std::uint64_t before = live_generation();
    sandbox_.repo().write(path, content);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (live_generation() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(live_generation(), before) << "the watcher counts the change";
  }

  // One new Bash call of `command` and a report of its pass citing it; the
  // verified proof's id (empty when it was not verified).
  std::string run_and_report(const std::string& session, const std::string& command, const std::string& tool_use_id) {
    script_turn(command, tool_use_id);
    run_the_command(session);
    const json::Value answer = report(R"([{"commandOrCheck":")" + command + R"(","outcome":"passed","scope":".",)"
                                      R"("evidenceRef":")" + tool_use_id + R"("}])");
    const json::Array& verified = *answer.find("verifiedProofIds")->as_array();
    EXPECT_EQ(verified.size(), 1U);
    return verified.empty() ? std::string() : *verified[0].as_string();
  }

  // A compiled packet of `query` that `wanted` accepts (or the last one
  // compiled when none did in time): its text and citation ids.
  std::pair<std::string, std::vector<std::string>> compiled_packet(
      const std::string& query, const std::function<bool(const std::string&)>& wanted) {
    std::pair<std::string, std::vector<std::string>> packet;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const json::Value answer = tool_call("quillarbor_project_context_query", query);
      if (*answer.find("status")->as_string() == "compiled") {
        packet.first = *answer.find("packet")->as_string();
        packet.second.clear();
        for (const auto& citation : *answer.find("citations")->as_array()) {
          packet.second.push_back(*citation.find("id")->as_string());
        }
        if (wanted(packet.first)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return packet;
  }

  std::optional<qz::testing::ScopedEnv> turn_lines_;
  std::uint16_t tool_port_ = 0;
  std::string tool_path_;
};

// A proof verifies against the Bash result the agent really received, once:
// the same report a second time is only provisional.
TEST_P(ProjectContextProofBridgeTest, AReportedProofMatchesTheAgentsOwnCommandResultOnce) {
  const std::string session = open_session("cargo test", "toolu_cargo");
  ASSERT_FALSE(session.empty());
  run_the_command(session);
  const std::string proof = R"([{"commandOrCheck":"cargo test","outcome":"passed","scope":"all",)"
                            R"("evidenceRef":"toolu_cargo"}])";
  const json::Value first = report(proof);
  EXPECT_EQ(*first.find("status")->as_string(), "accepted");
  EXPECT_EQ(first.find("verifiedProofIds")->as_array()->size(), 1U);
  EXPECT_TRUE(first.find("provisionalProofIds")->as_array()->empty());
  const json::Value second = report(proof);
  EXPECT_TRUE(second.find("verifiedProofIds")->as_array()->empty());
  EXPECT_EQ(second.find("provisionalProofIds")->as_array()->size(), 1U);

  // The verified proof is a row of the scope's store.
  const std::string proof_id = *(*first.find("verifiedProofIds")->as_array())[0].as_string();
  const auto stored = stored_proof(proof_id);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored[0] + " " + stored[2], "cargo test verified=1");
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

// A proof that could not be corroborated is still kept, unverified and
// without an evidence reference, under the version the agent reported it on.
TEST_P(ProjectContextProofBridgeTest, ProofsThatCannotBeCorroboratedAreStoredUnverified) {
  const std::string session = open_session("cargo test", "toolu_cargo");
  ASSERT_FALSE(session.empty());
  run_the_command(session);
  const json::Value answer = report(
      R"([{"commandOrCheck":"cargo test","outcome":"unavailable","scope":".","evidenceRef":"toolu_cargo"},)"
      R"({"commandOrCheck":"cargo test","outcome":"passed","scope":"."},)"
      R"({"commandOrCheck":"cargo test","outcome":"failed","scope":".","evidenceRef":"toolu_nobody_ran"}])");
  EXPECT_TRUE(answer.find("verifiedProofIds")->as_array()->empty());
  const json::Array& provisional = *answer.find("provisionalProofIds")->as_array();
  ASSERT_EQ(provisional.size(), 3U);
  const std::string generation = "generation=" + std::to_string(live_generation());
  const std::vector<std::string> outcomes = {"unavailable", "passed", "failed"};
  for (std::size_t i = 0; i < provisional.size(); ++i) {
    SCOPED_TRACE(outcomes[i]);
    EXPECT_EQ(stored_proof(*provisional[i].as_string()),
              (std::vector<std::string>{"cargo test", outcomes[i], "verified=0", "NULL", "git", generation}));
  }
  EXPECT_NE(generation, "generation=0") << "the live generation of a watched workspace";
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

// A verified proof is cited for exactly the checkout its command ran on: on
// a branch and on a detached checkout the verification packet carries its
// runtime-proof claim and citation, and once the workspace changed (even
// back to the same content) it carries neither.
TEST_P(ProjectContextProofBridgeTest, AProofIsCitedOnTheCheckoutItRanOnUntilTheWorkspaceChanges) {
  const std::string session = open_session("npm test", "toolu_npm_branch");
  ASSERT_FALSE(session.empty());
  const std::string query = R"({"phase":"verification","task":"verify the fix in src/main.rs",)"
                            R"("predictedPaths":["src/main.rs"]})";
  struct Checkout {
    const char* name;
    const char* git_args;  // how the checkout is reached; none: as created
    const char* version;   // how the claim names it
  };
  const Checkout checkouts[] = {
      {"branch", nullptr, "At branch "},
      {"detached", "checkout -q --detach", "At detached checkout at HEAD "},
  };
  for (const auto& checkout : checkouts) {
    SCOPED_TRACE(checkout.name);
    if (checkout.git_args != nullptr) sandbox_.repo().git(checkout.git_args);
    const std::string proof_id = run_and_report(session, "npm test", std::string("toolu_npm_") + checkout.name);
    ASSERT_FALSE(proof_id.empty());
    const std::string claim = "pc-runtime-proof-" + proof_id;
    const auto cited =
        compiled_packet(query, [&](const std::string& text) { return text.find(claim) != std::string::npos; });
    EXPECT_THAT(cited.first, HasSubstr("[" + claim + "]"));
    EXPECT_THAT(cited.first, HasSubstr(std::string(checkout.version)));
    EXPECT_THAT(cited.first, HasSubstr("`npm test` passed."));
    EXPECT_THAT(cited.second, ::testing::Contains(claim));

    // The same content again: only the live generation tells the versions apart.
    const std::string readme = qz::testing::read_text_file(sandbox_.project() / "README.md");
    change_workspace("README.md", readme + "\nMore.\n");
    change_workspace("README.md", readme);
    const auto after = compiled_packet(query, [](const std::string&) { return true; });
    ASSERT_FALSE(after.first.empty()) << "a packet is still compiled";
    EXPECT_THAT(after.first, Not(HasSubstr(claim)));
    EXPECT_THAT(after.second, Not(::testing::Contains(claim)));
  }
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

// On a tree with the agent's edits left uncommitted (a changed file and a
// new one) a verified proof is cited while the tree stays as its command ran
// on, and no longer after a further edit. (The stand-in CLI answers a command
// before its start's capture of the checkout is done, so the result comes
// in alone, as a quick command's does.)
TEST_P(ProjectContextProofBridgeTest, AProofOnADirtyTreeIsCitedUntilTheTreeChangesAgain) {
  const std::string session = open_session("npm test", "toolu_dirty");
  ASSERT_FALSE(session.empty());
  const std::string readme = qz::testing::read_text_file(sandbox_.project() / "README.md");
  change_workspace("README.md", readme + "\nUncommitted.\n");
  change_workspace("notes.md", "draft\n");

  const std::string proof_id = run_and_report(session, "npm test", "toolu_dirty");
  ASSERT_FALSE(proof_id.empty());
  const std::string claim = "pc-runtime-proof-" + proof_id;
  const std::string query =
      R"({"phase":"verification","predictedPaths":["README.md"],"changedPaths":["README.md"]})";
  const auto cited =
      compiled_packet(query, [&](const std::string& text) { return text.find(claim) != std::string::npos; });
  EXPECT_THAT(cited.first, HasSubstr("[" + claim + "]"));
  EXPECT_THAT(cited.first, HasSubstr("`npm test` passed."));

  change_workspace("README.md", readme + "\nUncommitted, then edited again.\n");
  const auto after = compiled_packet(query, [](const std::string&) { return true; });
  ASSERT_FALSE(after.first.empty()) << "a packet is still compiled";
  EXPECT_THAT(after.first, Not(HasSubstr(claim)));
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

// The agent names the files of its tools absolutely, as the real CLI does:
// an edit inside the workspace is an edit of the workspace's file, so an
// edit made without asking for the impact or verification phase is a missed
// phase call; a read outside the workspace is no read of it.
TEST_P(ProjectContextProofBridgeTest, AbsoluteToolPathsInsideTheWorkspaceAreItsFiles) {
  const std::string session = open_session("true", "toolu_unused");
  ASSERT_FALSE(session.empty());
  const std::string id = session.substr(session.find(":\"") + 2, session.size() - session.find(":\"") - 3);
  std::string edited;
  json::write_escaped_string(edited, (sandbox_.project() / "src" / "main.rs").string());
  script_tool_calls({{"Edit", "toolu_edit",
                      R"({"file_path":)" + edited + R"(,"old_string":"fn main() {}","new_string":"fn main() { }"})"},
                     {"Read", "toolu_outside", R"({"file_path":"/etc/hostname"})"}});
  auto& manager = *sandbox_.state().project_context;
  const std::uint64_t missed_before = manager.metrics.counter_value("missed_phase_calls");

  ASSERT_EQ(call("send_message", session + R"(,"prompt":"fix main","skipContextEnrichment":true})").body, "null");
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (manager.metrics.counter_value("missed_phase_calls") == missed_before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(manager.metrics.counter_value("missed_phase_calls"), missed_before + 1);
  const auto turn = manager.session_phases.find(id);
  ASSERT_TRUE(turn.has_value());
  EXPECT_EQ(turn->outcome, "completed");
  EXPECT_THAT(turn->edits, ::testing::ElementsAre("src/main.rs"));
  EXPECT_THAT(turn->reads, ::testing::IsEmpty());
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

// A tool result is a step of the turn only when it answers a verification
// command: a read counts once before the first edit, and a plain shell
// command and the results of both count not at all.
TEST_P(ProjectContextProofBridgeTest, OnlyAVerificationResultIsAStepOfTheTurn) {
  const std::string session = open_session("true", "toolu_unused");
  ASSERT_FALSE(session.empty());
  const std::string id = session.substr(session.find(":\"") + 2, session.size() - session.find(":\"") - 3);
  script_tool_calls({{"Read", "toolu_read", R"({"file_path":"src/main.rs"})"},
                     {"Bash", "toolu_list", R"({"command":"ls src"})"},
                     {"Edit", "toolu_edit",
                      R"({"file_path":"src/main.rs","old_string":"fn main() {}","new_string":"fn main() { }"})"}});
  auto& manager = *sandbox_.state().project_context;

  ASSERT_EQ(call("send_message", session + R"(,"prompt":"fix main","skipContextEnrichment":true})").body, "null");
  std::optional<pc::SessionPhaseMetrics> turn;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    turn = manager.session_phases.find(id);
    if (turn && turn->outcome) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(turn && turn->outcome);
  std::vector<std::string> steps;
  for (const auto& [name, at] : turn->event_log) steps.push_back(name);
  EXPECT_THAT(steps, ::testing::ElementsAre("read", "edit", "turn_complete"));
  const auto counters = manager.metrics.session_metrics_snapshot(id);
  ASSERT_TRUE(counters.has_value());
  EXPECT_EQ(counters->file_reads_before_first_edit, 1U);
  EXPECT_EQ(counters->tool_calls_before_first_edit, 1U);
  EXPECT_EQ(call("close_session", session + "}").status, 200);
}

INSTANTIATE_TEST_SUITE_P(ProjectContextSwitch, ProjectContextPromptBridgeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });
INSTANTIATE_TEST_SUITE_P(ProjectContextSwitch, ProjectContextProofBridgeTest, ::testing::Values(true),
                         [](const auto&) { return "On"; });

}  // namespace
}  // namespace qz::lib::project_context_prompt_bridge_test
