// A run step's managed agent session through the shell bridge, with the
// registry the application installs, a real main database and repository,
// and the fake Claude Code CLI as the step's agent: the owner's checks, the
// configure that publishes the writer policy, the one armed turn that
// reaches the agent (which keeps it open), the interrupt, and the close that
// settles a session and gives back its slot; then the finalization of the
// checkout a settled writer retained, held to its completed merge proof on
// real git.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "agents/process/ownership_receipt_check.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/registry_cancellation.hpp"
#include "orchestration/orchestration_service.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "sessions/session_core.hpp"
#include "storage/records/managed_session_binding.hpp"
#include "storage/records/session_rows.hpp"
#include "support/block_on.hpp"
#include "support/event_frames.hpp"
#include "support/eventually.hpp"
#include "support/managed_session_tables.hpp"
#include "support/process_wait.hpp"
#include "support/text_file.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::lib::managed_session_commands_bridge_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kSession = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kOwner = R"({"runId":"r","stepId":"write","attempt":1})";

std::string quoted(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

class ManagedSessionCommandsBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    app_.state().manage(sandbox_.shared_state());
    qz::testing::manage_session_tables(app_.state(), sandbox_.shared_state());
    app_.state().manage(sandbox_.state().approval_broker);
    app_.state().manage(std::make_shared<orchestration::OrchestrationService>(
        *sandbox_.state().database, sandbox_.state().worktree_lifecycle_gate));
    app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    app_.state().manage(std::make_shared<terminal::TerminalPool>());
    approval_server::ApprovalServerOptions options;
    options.decision.broker = sandbox_.state().approval_broker;
    auto server = approval_server::ApprovalServer::start(sandbox_.app(), std::move(options));
    ASSERT_TRUE(server.has_value()) << server.error();
    approval_server_ = std::move(*server);
    sandbox_.state().approval_broker->publish_approval_port(approval_server_->port());
    orchestration::managed::install_managed_sessions(*app_.state().try_get<sessions::SessionCore>(), *lifecycle_);
    registry_ = std::dynamic_pointer_cast<orchestration::managed::ManagedSessionRegistry>(
        sandbox_.state().orchestration_sessions);
    ASSERT_NE(registry_, nullptr);
    fs::create_directories(record());
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r', '" + sandbox_.project().string() +
        "', 'k', 'ship', '{\"edges\":[],\"nodes\":[{\"id\":\"write\",\"kind\":\"agent_task\","
        "\"acceptanceCriteria\":[],\"workspace\":{\"access\":\"read_only\",\"isolation\":\"shared\"},"
        "\"executor\":{\"agentId\":\"claude_code\",\"modelId\":\"m\",\"permissionProfile\":\"guarded\"}}]}', "
        "'running', 1, 1);"
        "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
        "VALUES ('write-1', 'r', 'write', 1, 'running', 1, 1)");
  }

  void TearDown() override { approval_server_.reset(); }

  // A managed session's agent inherits almost nothing: it records into the
  // fake-record folder of its working directory.
  [[nodiscard]] fs::path record() const { return sandbox_.project() / "fake-record"; }

  void sql(const std::string& statement) {
    auto ran = sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      EXPECT_TRUE(done.has_value()) << statement << ": " << (done.has_value() ? "" : done.error().message);
      return {};
    });
    ASSERT_TRUE(ran.has_value());
  }

  qz::testing::HttpReply session_call(const std::string& command, const std::string& session,
                                      const std::string& owner, const std::string& more = "") {
    return call(command, fmt::format(R"({{"sessionId":"{}","owner":{}{}}})", session, owner, more));
  }

  // Creates the step's managed session and binds the attempt to it.
  orchestration::managed::EntryHandle create_managed_session() {
    const auto created =
        call("create_session", fmt::format(R"({{"projectPath":{},"requestedSessionId":"{}","orchestrationOwner":{},"model":"m"}})",
                                           quoted(sandbox_.project().string()), kSession, kOwner));
    EXPECT_EQ(created.status, 200) << created.body;
    sql(std::string("UPDATE orchestration_step_attempts SET session_id = '") + kSession + "'");
    auto found = registry_->find(kSession);
    EXPECT_TRUE(found.has_value() && *found != nullptr);
    return found.has_value() ? *found : nullptr;
  }

  // The body of a refusal: the message as a JSON string.
  static std::string refused(const std::string& text) { return quoted(text); }

  // Waits until `file` holds `needle`; its text then.
  static std::string wait_for_text(const fs::path& file, const std::string& needle) {
    return qz::testing::wait_for_file_text(
        file, [&needle](const std::string& text) { return text.find(needle) != std::string::npos; },
        std::chrono::seconds(30));
  }

  // The trimmed output of "git <args>" in `folder` ("" when it fails).
  static std::string git(const fs::path& folder, const std::string& args) {
    const std::string command = "cd '" + folder.string() + "' && git " + args + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The create_session arguments of the step's managed session.
  [[nodiscard]] std::string managed_create() const {
    return fmt::format(R"({{"projectPath":{},"requestedSessionId":"{}","orchestrationOwner":{},"model":"m"}})",
                       quoted(sandbox_.project().string()), kSession, kOwner);
  }

  // What a start refused after its agent ran leaves: no agent, no process
  // the session owns, no row, no live record, and no managed session.
  void expect_taken_back() {
    auto agents_table = qz::testing::block_on(
        runtime_->executor(), [](agents::AppState& state) -> boost::asio::awaitable<bool> {
          auto live = co_await state.live_agents.lock();
          co_return live->contains(kSession);
        }(sandbox_.state()));
    EXPECT_FALSE(agents_table);
    EXPECT_TRUE(agents::check_process_ownership_receipt(kSession).has_value());
    auto rows = storage::list_session_rows(*sandbox_.state().database);
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->empty());
    EXPECT_FALSE(sandbox_.state().live_sessions.lock()->contains(kSession));
    EXPECT_FALSE(registry_->is_native_managed(kSession));
  }

  qz::testing::LiveSessionSandbox sandbox_;
  std::shared_ptr<orchestration::RunLifecycleRegistry> lifecycle_ =
      std::make_shared<orchestration::RunLifecycleRegistry>();
  std::shared_ptr<orchestration::managed::ManagedSessionRegistry> registry_;
  std::unique_ptr<approval_server::ApprovalServer> approval_server_;
};

TEST_F(ManagedSessionCommandsBridgeTest, OneConfiguredTurnReachesTheAgent) {
  // The agent keeps its turn open: it never reports how the turn went.
  sandbox_.install_claude_script("FAKE_CLAUDE_HOLD_PROMPT=1 exec '" + qz::testing::fake_claude_script().string() +
                                 "' \"$@\"\n");
  const orchestration::managed::EntryHandle entry = create_managed_session();
  ASSERT_NE(entry, nullptr);
  const std::string prompt = R"(,"prompt":"build the parser")";

  // Who may act on the session, and when.
  const std::string session = kSession;
  const std::string stranger = "11111111-2222-3333-4444-555555555555";
  struct Refusal {
    std::string command;
    std::string session;
    std::string owner;
    std::string more;
    std::string text;
  };
  for (const Refusal& r : {
           Refusal{"orchestration_send_agent_session_message", stranger, kOwner, prompt,
                   "Session " + stranger + " is not owned by the orchestrator"},
           Refusal{"orchestration_send_agent_session_message", session,
                   R"({"runId":"r","stepId":"write","attempt":2})", prompt,
                   "Session " + session + " is owned by a different orchestration attempt"},
           Refusal{"orchestration_send_agent_session_message", "not-a-uuid", kOwner, prompt,
                   "Orchestration sessionId must be a valid UUID"},
           Refusal{"orchestration_send_agent_session_message", session, R"({"runId":" ","stepId":"write","attempt":1})",
                   prompt, "Orchestration session runId cannot be empty"},
           Refusal{"orchestration_send_agent_session_message", session, kOwner, prompt,
                   "Session " + session + " cannot dispatch before its frozen provider policy is configured"},
           Refusal{"orchestration_interrupt_agent_session", stranger, kOwner, "",
                   "Session " + stranger + " is not owned by the orchestrator"},
           Refusal{"orchestration_close_agent_session", session, R"({"runId":"r","stepId":"other","attempt":1})", "",
                   "Session " + session + " is owned by a different orchestration attempt"},
       }) {
    const auto reply = session_call(r.command, r.session, r.owner, r.more);
    EXPECT_NE(reply.status, 200) << r.command << " " << r.owner;
    EXPECT_EQ(reply.body, refused(r.text)) << r.command << " " << r.owner;
  }
  EXPECT_FALSE((*entry->turn_state.lock())->turn_dispatched);
  const auto bad_mode = session_call("orchestration_configure_agent_session", session, kOwner, R"(,"mode":"sideways")");
  EXPECT_NE(bad_mode.status, 200);
  EXPECT_THAT(bad_mode.body, HasSubstr("invalid args `mode` for command `orchestration_configure_agent_session`"));
  EXPECT_FALSE(entry->policy_published);

  // Configured, the session takes exactly one turn.
  const auto configured =
      session_call("orchestration_configure_agent_session", session, kOwner, R"(,"mode":"plan","codexPolicy":null)");
  ASSERT_EQ(configured.status, 200) << configured.body;
  EXPECT_TRUE(entry->policy_published);
  EXPECT_THAT(wait_for_text(record() / "controls", "set_permission_mode"), HasSubstr(R"("mode":"plan")"));

  const auto sent = session_call("orchestration_send_agent_session_message", session, kOwner, prompt);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_TRUE((*entry->turn_state.lock())->turn_dispatched);
  EXPECT_THAT(wait_for_text(record() / "prompts", "build the parser"), HasSubstr("build the parser"));
  const auto again = session_call("orchestration_send_agent_session_message", session, kOwner, prompt);
  EXPECT_EQ(again.body, refused("Session " + session + " already dispatched its managed orchestration turn"));

  ASSERT_EQ(session_call("orchestration_interrupt_agent_session", session, kOwner).status, 200);
  EXPECT_THAT(wait_for_text(record() / "controls", "interrupt"), HasSubstr(R"("subtype":"interrupt")"));
}

// Whoever watches the window sees a step's agent at work: with no channel of
// the orchestration's own on the session, the stand-in's answer to the one
// managed turn reaches the event stream as the session's chat events.
TEST_F(ManagedSessionCommandsBridgeTest, TheStepAgentsAnswerReachesTheWatchedWindow) {
  // Started in the mode the managed policy asks for, the agent keeps its
  // policy and answers the turn to its end.
  sandbox_.install_claude_script("FAKE_CLAUDE_INIT_GIVEN_MODE=1 exec '" + qz::testing::fake_claude_script().string() +
                                 "' \"$@\"\n");
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const orchestration::managed::EntryHandle entry = create_managed_session();
  ASSERT_NE(entry, nullptr);
  const std::string session = kSession;
  ASSERT_EQ(session_call("orchestration_configure_agent_session", session, kOwner, R"(,"mode":"plan")").status, 200);
  const auto sent =
      session_call("orchestration_send_agent_session_message", session, kOwner, R"(,"prompt":"build the parser")");
  ASSERT_EQ(sent.status, 200) << sent.body;

  // The answer's own frame closes what is read: the turn's terminal can be
  // recorded while its last events are still on their way to the stream.
  const std::string seen =
      qz::testing::read_frames_until(events, R"("type":"text_complete")", std::chrono::seconds(60));
  ASSERT_TRUE(qz::testing::eventually([&] { return (*entry->turn_state.lock())->has_terminal(); }));
  EXPECT_FALSE(entry->teardown_requested) << "the policy was rejected";
  const std::string chat = "\"event\":\"claude-chat-" + session + "\",\"payload\":";
  EXPECT_THAT(seen, HasSubstr(chat + R"({"type":"session_init")")) << seen;
  EXPECT_THAT(seen, HasSubstr(chat + R"({"type":"text_complete","session_id":")" + session +
                              R"(","full_text":"hello"})"))
      << seen;
}

// A CLI that reports its start-up policy a second time after the first was
// rejected is not heard again: the rejection failed the session closed, and
// a session failed closed has no spawn left to publish a policy for.
TEST_F(ManagedSessionCommandsBridgeTest, AnInitAfterARejectedOneFindsNoSpawnToPublishFor) {
  sandbox_.install_claude_script(R"sh(if [ "$1" = "--version" ]; then echo "2.1.207 (Claude Code)"; exit 0; fi
while IFS= read -r line; do
  case $line in
    *'"type":"control_request"'*)
      id=$(printf '%s' "$line" | sed 's/.*"request_id":"\([^"]*\)".*/\1/')
      printf '%s\n' "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":\"$id\",\"response\":{}}}"
      ;;
    *'"type":"user"'*)
      printf '%s\n' '{"type":"system","subtype":"init","session_id":"c1","permissionMode":"default"}'
      printf '%s\n' '{"type":"system","subtype":"init","session_id":"c1","permissionMode":"dontAsk"}'
      ;;
  esac
done
)sh");
  log::testing::CaptureLogs logs(log::Level::kError);
  const orchestration::managed::EntryHandle entry = create_managed_session();
  ASSERT_NE(entry, nullptr);
  const std::string session = kSession;
  ASSERT_EQ(session_call("orchestration_configure_agent_session", session, kOwner, R"(,"mode":"plan")").status, 200);
  ASSERT_EQ(session_call("orchestration_send_agent_session_message", session, kOwner, R"(,"prompt":"go")").status, 200);

  const std::string cancelled = "Managed Claude session " + session + " failed its native policy attestation and was cancelled: ";
  EXPECT_TRUE(logs.wait_for(log::Level::kError,
                            cancelled + "Could not publish managed Claude policy attestation: Session " + session +
                                " cannot publish Claude policy outside its active spawn",
                            std::chrono::seconds(60)))
      << ::testing::PrintToString(logs.messages());
  EXPECT_TRUE(logs.contains(log::Level::kError, cancelled +
                                                    "Managed Claude policy attestation expected system/init "
                                                    "permissionMode=dontAsk, received default"));
  // The turn keeps the first rejection as its failure.
  EXPECT_THAT(std::get<orchestration::managed::FailedTerminal>((*entry->turn_state.lock())->terminal).message,
              HasSubstr("received default"));
}

TEST_F(ManagedSessionCommandsBridgeTest, TheCloseSettlesTheSessionAndGivesItsSlotBack) {
  const orchestration::managed::EntryHandle entry = create_managed_session();
  ASSERT_NE(entry, nullptr);
  const std::string session = kSession;
  ASSERT_EQ(session_call("orchestration_configure_agent_session", session, kOwner, R"(,"mode":"plan")").status, 200);

  const auto closed = session_call("orchestration_close_agent_session", session, kOwner);
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_TRUE(entry->teardown_requested);
  EXPECT_TRUE(entry->retired);
  EXPECT_FALSE(registry_->is_native_managed(kSession));
  auto marker = storage::read_managed_session_marker(*sandbox_.state().database, kSession);
  ASSERT_TRUE(marker.has_value() && marker->has_value());
  EXPECT_TRUE((*marker)->settled);
  {
    auto live = sandbox_.state().live_sessions.lock();
    EXPECT_TRUE(!live->contains(kSession) || live->at(kSession).status == agents::LiveSessionStatus::kClosed);
  }
  auto rows = storage::list_session_rows(*sandbox_.state().database);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().status, "closed");
  EXPECT_EQ(session_call("orchestration_close_agent_session", session, kOwner).body,
            refused("Session " + session + " is not owned by the orchestrator"));
}

// The generic session commands know the live managed session under every
// standard spelling of its UUID, not only the ones the durable rows hold.
TEST_F(ManagedSessionCommandsBridgeTest, EverySpellingOfTheManagedIdIsRefusedByTheGenericCommands) {
  ASSERT_NE(create_managed_session(), nullptr);
  std::string upper = kSession;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto renamed = [&](const std::string& id) {
    return call("rename_session", fmt::format(R"({{"sessionId":{},"newName":"x"}})", quoted(id))).body;
  };
  for (const std::string& id : {"{" + std::string(kSession) + "}", "urn:uuid:" + upper, " " + upper + "\n"}) {
    EXPECT_EQ(renamed(id), refused("An orchestration-owned session cannot be renamed through the generic session "
                                   "lifecycle; manage or cancel its orchestration run instead"))
        << id;
  }
}

// The owner a start presents is compared with its reservation byte for
// byte: an id with blanks around it is another attempt's, and the refused
// start leaves no reservation of its own behind.
TEST_F(ManagedSessionCommandsBridgeTest, AnOwnerWithBlanksAroundItsIdsIsAnotherAttempt) {
  const std::string session = kSession;
  for (const char* owner : {R"({"runId":" r","stepId":"write","attempt":1})",
                            R"({"runId":"r","stepId":"write\n","attempt":1})"}) {
    SCOPED_TRACE(owner);
    const auto created =
        call("create_session", fmt::format(R"({{"projectPath":{},"requestedSessionId":"{}","orchestrationOwner":{},"model":"m"}})",
                                           quoted(sandbox_.project().string()), kSession, owner));
    EXPECT_EQ(created.status, 422);
    EXPECT_EQ(created.body, refused("Session " + session + " is owned by a different orchestration attempt"));
    auto found = registry_->find(kSession);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, nullptr);
    auto marker = storage::read_managed_session_marker(*sandbox_.state().database, kSession);
    ASSERT_TRUE(marker.has_value());
    EXPECT_FALSE(marker->has_value());
  }
  // The attempt's own owner still gets its session.
  EXPECT_NE(create_managed_session(), nullptr);
}

// A managed session is published only once its row says it is connected:
// a row that cannot be written stops the started agent with proof and takes
// the session back.
TEST_F(ManagedSessionCommandsBridgeTest, AManagedSessionWhoseRowCannotBeConnectedIsTakenBack) {
  sql("CREATE TRIGGER no_connect BEFORE UPDATE OF status ON sessions WHEN NEW.status = 'connected' BEGIN "
      "SELECT RAISE(ABORT, 'status is read-only'); END;");
  const auto created = call("create_session", managed_create());
  EXPECT_EQ(created.status, 422);
  EXPECT_EQ(created.body, refused("Failed to durably connect managed session: Database error: Update session status "
                                  "failed: status is read-only"));
  expect_taken_back();
}

// A start whose rows cannot be taken back keeps its spawn reservation: the
// answer says what stayed, and nothing is settled while the row is there.
TEST_F(ManagedSessionCommandsBridgeTest, AManagedStartWhoseRowCannotBeTakenBackKeepsItsReservation) {
  sql("CREATE TRIGGER no_connect BEFORE UPDATE OF status ON sessions WHEN NEW.status = 'connected' BEGIN "
      "SELECT RAISE(ABORT, 'status is read-only'); END;"
      "CREATE TRIGGER no_delete BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'rows are kept'); END;");
  const auto created = call("create_session", managed_create());
  EXPECT_EQ(created.status, 422);
  EXPECT_EQ(created.body, refused("Failed to durably connect managed session: Database error: Update session status "
                                  "failed: status is read-only; additionally failed to roll back the provisional "
                                  "session: Database error: Delete session failed: rows are kept"));
  EXPECT_TRUE(registry_->is_native_managed(kSession));
}

// A run that gave its reservation up while the agent started gets no
// session: the agent is stopped with proof and the session taken back.
TEST_F(ManagedSessionCommandsBridgeTest, ARunCancelledDuringTheStartGetsNoSession) {
  auto cancel = app_.listen(std::string("session-start-progress-") + kSession, [this](const std::string& payload) {
    if (payload.find("Finalizing session") == std::string::npos) return;
    auto found = registry_->find(kSession);
    if (found.has_value() && *found) (*found)->request_teardown();
  });
  const auto created = call("create_session", managed_create());
  EXPECT_EQ(created.status, 422);
  EXPECT_EQ(created.body, refused("Orchestration run was cancelled before the session could be published"));
  expect_taken_back();
}

// On a version 2 run with a duration budget the turn goes out only before
// the run's deadline; a session that took its turn is then closed, settled
// and its slot given back while the agent still holds the turn open.
TEST_F(ManagedSessionCommandsBridgeTest, AVersionTwoTurnIsSentBeforeTheDeadlineAndItsSessionClosesAfterIt) {
  sandbox_.install_claude_script("FAKE_CLAUDE_HOLD_PROMPT=1 exec '" + qz::testing::fake_claude_script().string() +
                                 "' \"$@\"\n");
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Started two budgets ago: the deadline is already behind the run.
  sql(fmt::format(
      "UPDATE orchestration_runs SET plan_json = json_set(plan_json, '$.schemaVersion', 2, '$.budget', "
      "json('{{\"maxDurationMs\":600000}}')), budget_json = '{{\"maxDurationMs\":600000}}', started_at = {};"
      "UPDATE orchestration_step_attempts SET budget_admitted_at = 1",
      now_ms - 1200000));
  const orchestration::managed::EntryHandle entry = create_managed_session();
  ASSERT_NE(entry, nullptr);
  const std::string session = kSession;
  const std::string prompt = R"(,"prompt":"build the parser")";
  ASSERT_EQ(session_call("orchestration_configure_agent_session", session, kOwner, R"(,"mode":"plan")").status, 200);

  const auto late = session_call("orchestration_send_agent_session_message", session, kOwner, prompt);
  EXPECT_EQ(late.body, refused("Database error: Invalid orchestration request: V2 prompt dispatch denied because run "
                               "r reached its backend duration deadline"));
  EXPECT_FALSE((*entry->turn_state.lock())->turn_dispatched);

  sql(fmt::format("UPDATE orchestration_runs SET started_at = {}", now_ms));
  const auto sent = session_call("orchestration_send_agent_session_message", session, kOwner, prompt);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_TRUE((*entry->turn_state.lock())->turn_dispatched);
  EXPECT_THAT(wait_for_text(record() / "prompts", "build the parser"), HasSubstr("build the parser"));

  const auto closed = session_call("orchestration_close_agent_session", session, kOwner);
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_TRUE(entry->retired);
  EXPECT_FALSE(registry_->is_native_managed(kSession));
  auto marker = storage::read_managed_session_marker(*sandbox_.state().database, kSession);
  ASSERT_TRUE(marker.has_value() && marker->has_value());
  EXPECT_TRUE((*marker)->settled);
  auto rows = storage::list_session_rows(*sandbox_.state().database);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().status, "closed");
}

TEST_F(ManagedSessionCommandsBridgeTest, ASettledWriterFinalizesItsCheckoutOnlyAgainstItsMergeProof) {
  // A worktree session whose branch carries one commit, closed with its
  // checkout kept, then merged into main.
  session_flows::CreateSessionRequest request;
  request.project_path = sandbox_.project().string();
  request.isolation = "worktree";
  auto created = sandbox_.create(request);
  ASSERT_TRUE(created.has_value()) << created.error();
  const std::string id = created->id;
  const std::string branch = created->branch.value_or("");
  const fs::path worktree = created->worktree_path.value_or("");
  qz::testing::write_text_file(worktree / "feature.txt", "feature\n");
  git(worktree, "add feature.txt");
  git(worktree, "-c user.email=t@e -c user.name=t commit -q -m feature");
  ASSERT_EQ(call("close_session", R"({"sessionId":")" + id + R"("})").status, 200);
  ASSERT_TRUE(fs::exists(worktree));
  const std::string source = git(worktree, "rev-parse HEAD");
  git(sandbox_.project(), "-c user.email=t@e -c user.name=t merge -q --no-ff -m merge " + branch);
  const std::string merged = git(sandbox_.project(), "rev-parse main");
  ASSERT_FALSE(merged.empty());

  // The step's writer attempt, its settled managed owner and its completed
  // merge proof.
  sql(fmt::format(
      "UPDATE orchestration_step_attempts SET session_id = '{0}';"
      "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at, "
      "settled_at) VALUES ('{0}', 'r', 'write', 1, 'agent_turn', 1, 2);"
      "INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
      "target_branch, source_sha, target_sha, status, result_json, created_at, completed_at) VALUES ('k', 'r', "
      "'write', 1, '{1}', 'main', '{2}', 'base', 'completed', '{{\"payload\":{{\"newSha\":\"{3}\"}}}}', 1, 2)",
      id, branch, source, merged));
  auto finalize = [&](const std::string& owner, const std::string& target_sha) {
    return session_call("orchestration_finalize_managed_worktree", id, owner,
                        fmt::format(R"(,"expectedBranch":{},"expectedSourceSha":"{}","targetBranch":"main",)"
                                    R"("expectedTargetSha":"{}")",
                                    quoted(branch), source, target_sha));
  };

  EXPECT_EQ(finalize(kOwner, source).body,
            refused("Database error: Invalid orchestration request: managed writer finalization target differs "
                    "from the merge result"));
  EXPECT_EQ(finalize(R"({"runId":"r","stepId":"write","attempt":2})", merged).body,
            refused("Database error: Invalid orchestration request: managed worktree finalization requires its exact "
                    "settled owner"));
  sql("UPDATE sessions SET worktree_path = NULL WHERE id = '" + id + "'");
  EXPECT_EQ(finalize(kOwner, merged).body, refused("The session has no recorded isolated checkout."));
  EXPECT_TRUE(fs::exists(worktree));

  sql(fmt::format("UPDATE sessions SET worktree_path = {} WHERE id = '{}'", "'" + worktree.string() + "'", id));
  // A proof whose columns cannot be read names the column by its place in
  // the proof: the merge's branches and commits first, the owner last.
  sql("UPDATE orchestration_merge_operations SET source_branch = x'00'");
  EXPECT_EQ(finalize(kOwner, merged).body,
            refused("Database error: Read managed writer integration proof failed: Invalid column type Blob at "
                    "index: 0, name: source_branch"));
  sql("UPDATE orchestration_merge_operations SET source_branch = '" + branch + "'");
  const auto released = finalize(kOwner, merged);
  ASSERT_EQ(released.status, 200) << released.body;
  EXPECT_EQ(released.body, R"({"checkoutRemoved":true,"retainedForOtherOwner":false})");
  EXPECT_FALSE(fs::exists(worktree));
}

}  // namespace
}  // namespace qz::lib::managed_session_commands_bridge_test
