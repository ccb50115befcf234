// The recovery panel's diagnostics and repairs of a live session through the
// shell bridge: a real session whose agent is the fake Claude Code CLI, a
// temporary repository, HOME, log folder and main database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "platform/dirs/app_paths.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/lock_holder_process.hpp"
#include "support/process_wait.hpp"
#include "support/text_file.hpp"

namespace qz::lib::session_recovery_bridge_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets its own sandbox with one session already created. Tests change that session's
// world directly (tables, database rows, files) and then read the effect through bridge calls, so
// the sandbox and the bridge must share one state object.
class SessionRecoveryBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // The base fixture is set up first because `app_` is used right after it. A fatal failure here
  // makes gtest skip the test body, so tests can rely on `session_id_` being filled.
  void SetUp() override {
    BridgeCallFixture::SetUp();
    // Hands the bridge the sandbox's own shared state, so a row or live-table entry a test changes
    // is the one the commands see.
    app_.state().manage(sandbox_.shared_state());
    auto paths = std::make_shared<platform::AppPaths>();
    // Only the state folder is set. The diagnostics test writes its log file there, and the log
    // tail is read back from it.
    paths->state = sandbox_.home() / "state";
    app_.state().manage(paths);
    session_flows::CreateSessionRequest request;
    request.project_path = project();
    auto created = sandbox_.create(request);
    ASSERT_TRUE(created.has_value()) << created.error();
    session_id_ = created->id;
  }

  [[nodiscard]] std::string project() const { return sandbox_.project().string(); }
  [[nodiscard]] fs::path index_lock() const { return sandbox_.project() / ".git" / "index.lock"; }

  // Runs a statement that returns no rows. The callback uses EXPECT because ASSERT needs a void
  // function; it reports a bad statement with its text and still returns success, so the ASSERT
  // afterwards covers only `with_connection` itself failing.
  void sql(const std::string& statement) {
    auto ran = sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      EXPECT_TRUE(done.has_value()) << statement;
      return {};
    });
    ASSERT_TRUE(ran.has_value());
  }
  // Returns the first column of the first row as text. No row and a failed step both give an empty
  // string, so an expectation of "" could not tell them apart.
  std::string sql_value(const std::string& query) {
    std::string value;
    auto ran = sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto statement = connection.prepare(query);
      EXPECT_TRUE(statement.has_value()) << query;
      if (statement.has_value() && statement->step().value_or(false)) value = statement->column_text(0);
      return {};
    });
    EXPECT_TRUE(ran.has_value());
    return value;
  }

  // A handover run whose source workspace is `workspace`.
  void add_handover_run(const std::string& run_id, const std::string& source_session, const std::string& workspace) {
    // The run id must end in a digit from 1 to 9, because its last character becomes the day: "h1"
    // is created on 2026-01-01. The id is also appended to the workspace key, so two runs on one
    // path get different keys. Values are spliced in unescaped and must hold no single quote.
    sql(fmt::format(
        "INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path, "
        "source_workspace_key, target_provider, phase, status, created_at, updated_at) VALUES ('{0}', '{1}', "
        "'target-{0}', '{2}', '{2}-{0}', 'codex', 'target_owned', 'active', '2026-01-0{3}T00:00:00Z', "
        "'2026-02-01T00:00:00Z')",
        run_id, source_session, workspace, run_id.back()));
  }
  // An active merge-integration run of `session` on this project.
  void add_merge_run(const std::string& run_id, const std::string& session, const std::string& status) {
    // The run is stored twice, as a JSON payload and as columns beside it. The identity values in
    // both must agree, because reading the ledger rejects a row whose payload and columns differ.
    storage::MergeIntegrationRun run;
    run.id = run_id;
    run.session_id = session;
    run.project_path = project();
    run.worktree_path = "/wt/" + run_id;
    run.source_branch = "qz/" + run_id;
    run.base_branch = "main";
    run.intent = "finish_branch";
    // Only "attention" gets the phase of the same name; another status such as "running" is stored
    // as still integrating.
    run.phase = status == "attention" ? "attention" : "integrating";
    run.status = status;
    run.resume_phase = "integrating";
    run.message = "Integrating";
    run.max_repair_attempts = 3;
    run.created_at = "2026-01-01T00:00:00.000Z";
    run.updated_at = "2026-01-03T00:00:00.000Z";
    const std::string payload = json::encode_text(run);
    // The status column is 'active' whichever status was passed in; the finer value, "attention"
    // or "running", lives only in the payload. The path key is the canonical project path, so the
    // project folder must exist when this runs.
    sql(fmt::format(
        "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
        "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, intent, "
        "status, payload_json, created_at, updated_at) VALUES ('{0}', 1, 1, '{1}', '{1}', '{2}', '{4}', "
        "'/wt/{0}', '/wt/{0}', 'qz/{0}', 'main', 'finish_branch', 'active', '{3}', '2026-01-01T00:00:00.000Z', "
        "'2026-01-03T00:00:00.000Z')",
        run_id, session, project(), payload, std::filesystem::canonical(project()).string()));
  }

  // An empty `session_id` means the fixture's own session. Both values go into the JSON unescaped,
  // so they must be plain words.
  qz::testing::HttpReply repair(const std::string& action, const std::string& session_id = {}) {
    return call("apply_session_repair", fmt::format(R"({{"sessionId":"{}","repair":"{}"}})",
                                                    session_id.empty() ? session_id_ : session_id, action));
  }
  // Builds the exact body a repair answers with. Tests compare whole strings, so the key order
  // here (repair, applied, detail) is part of the expectation, and the writer takes care of
  // escaping the detail.
  static std::string outcome(const std::string& action, bool applied, const std::string& detail) {
    std::string body;
    json::Writer writer(body);
    writer.begin_object();
    writer.key("repair");
    writer.string(action);
    writer.key("applied");
    writer.boolean(applied);
    writer.key("detail");
    writer.string(detail);
    writer.end_object();
    return body;
  }

  // The fake CLI's process: the one whose command line names it.
  [[nodiscard]] pid_t agent_pid() const {
    // Searches the whole command line for the sandbox's CLI path, so it matches whether that path
    // is the program itself or an argument to an interpreter. Entries of /proc that are not
    // processes are passed over because they yield no matching text.
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const auto cmdline = qz::testing::read_text_file(entry.path() / "cmdline");
      if (cmdline.find(sandbox_.claude_path().string()) != std::string::npos) {
        return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
      }
    }
    ADD_FAILURE() << "no agent process";
    return 0;
  }

  // Takes the session's agent out of the live table, its process left running,
  // as an agent whose handle was lost leaves it.
  agents::AgentHandle orphan_the_agent() {
    // The lambda's captures live in `take` itself, not in the coroutine, so `take` must outlive
    // the run; `block_on` ensures that by waiting for the result.
    auto take = [this]() -> boost::asio::awaitable<agents::AgentHandle> {
      auto live_agents = co_await sandbox_.state().live_agents.lock();
      // The handle is moved out before the entry is erased, otherwise erasing would destroy it.
      // The caller then owns it, and `at` throws if the agent was already taken.
      auto handle = std::move(live_agents->at(session_id_));
      live_agents->erase(session_id_);
      co_return handle;
    };
    return qz::testing::block_on(sandbox_.runtime().executor(), take());
  }

  qz::testing::LiveSessionSandbox sandbox_;
  std::string session_id_;
};

TEST_F(SessionRecoveryBridgeTest, DiagnosticsDescribeALiveSessionAndWhatHoldsItsCheckout) {
  // The one edited file that `dirtyFiles` counts below; the lock file under .git does not add to
  // it.
  sandbox_.repo().write("README.md", "edited\n");
  qz::testing::write_text_file(index_lock());
  // Held under its own name with a trailing slash; another workspace is not listed.
  add_handover_run("h1", session_id_, project() + "/");
  add_handover_run("h2", "other-session", "/elsewhere");
  add_merge_run("m1", "gone-session", "attention");
  qz::testing::write_text_file(sandbox_.home() / "state" / "quillarbor.log",
                               "[INFO] started\n[INFO] sent Authorization: Bearer abc.def\n");

  auto reply = call("collect_session_diagnostics", R"({"sessionId":")" + session_id_ + R"("})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto parsed = json::parse(reply.body);
  ASSERT_TRUE(parsed.has_value());
  const json::Value& diagnostics = *parsed;
  // Follows the keys down from the root and returns that value as JSON text, so strings keep their
  // quotes in the expectations. Each key in the path must exist, as a lookup that finds nothing is
  // not checked.
  auto text = [&](std::initializer_list<std::string_view> path) {
    const json::Value* value = &diagnostics;
    for (auto key : path) value = value->as_object()->find(key);
    return json::to_string(*value);
  };
  // An exact match on version and architecture, so a version bump or a run on another architecture
  // changes the expected text.
  EXPECT_EQ(text({"app"}), R"({"version":"1.35.0","platform":"linux","osVersion":"x86_64"})");
  EXPECT_EQ(text({"session", "id"}), '"' + session_id_ + '"');
  EXPECT_EQ(text({"session", "agentId"}), R"("ClaudeCode")");
  EXPECT_EQ(text({"session", "status"}), R"("Connected")");
  // The creation time varies from run to run, so only its UTC offset is checked; the closing quote
  // ties the match to the end of the value.
  EXPECT_THAT(text({"session", "createdAt"}), HasSubstr("+00:00\""));
  EXPECT_EQ(text({"process"}), fmt::format(R"({{"registered":true,"running":true,"ownedPids":[{}]}})", agent_pid()));
  EXPECT_EQ(text({"git"}), fmt::format(R"({{"inspectedPath":"{}","branch":"main","dirtyFiles":1,"ahead":null,)"
                                       R"("behind":null,"hasIndexLock":true,"hasMergeHead":false,)"
                                       R"("hasRebaseInProgress":false}})",
                                       project()));
  // Handover entries come before merge-integration ones. The h1 path is reported as stored, slash
  // included, although it was matched without it. For m1 the status is the payload's "attention",
  // not the column's 'active', and its owner is not live because no session "gone-session" is
  // open.
  EXPECT_EQ(text({"ownership"}),
            fmt::format(R"([{{"kind":"handover","runId":"h1","phase":"target_owned","status":"active",)"
                        R"("workspacePath":"{0}/","sessionId":"{1}","updatedAt":"2026-02-01T00:00:00Z",)"
                        R"("ownerSessionLive":true}},)"
                        R"({{"kind":"merge_integration","runId":"m1","phase":"attention","status":"attention",)"
                        R"("workspacePath":"/wt/m1","sessionId":"gone-session","updatedAt":"2026-01-03T00:00:00.000Z",)"
                        R"("ownerSessionLive":false}}])",
                        project(), session_id_));
  EXPECT_EQ(text({"stderrTail"}), "null");
  // The token is gone while the header name stays readable, the first line passes unchanged, and
  // the final newline adds no empty entry.
  EXPECT_EQ(text({"logTail"}), R"(["[INFO] started","[INFO] sent Authorization:[redacted] Bearer [redacted]"])");
  EXPECT_EQ(text({"collectionWarnings"}), "[]");

  // Missing pieces are warnings, not failures.
  fs::remove(sandbox_.home() / "state" / "quillarbor.log");
  reply = call("collect_session_diagnostics", R"({"sessionId":")" + session_id_ + R"("})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_THAT(reply.body, HasSubstr(R"("collectionWarnings":["The app log could not be read (No such file)"));

  // A ledger row that does not decode leaves the merge-integration entries out, with its reason.
  sql("UPDATE merge_integration_runs SET current_session_id = 'someone-else' WHERE run_id = 'm1'");
  // The update changed the column alone; the payload still names "gone-session", so the two
  // disagree. Handover runs are read separately, which is why h1 is still listed.
  reply = call("collect_session_diagnostics", R"({"sessionId":")" + session_id_ + R"("})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_THAT(reply.body, HasSubstr(R"("runId":"h1")"));
  EXPECT_THAT(reply.body, ::testing::Not(HasSubstr(R"("runId":"m1")")));
  // The log file is still missing from the step before, so both warnings appear in one array, the
  // ownership one first.
  EXPECT_THAT(reply.body, HasSubstr(
                              "\"Merge-integration ownership could not be read (Database error: Invalid merge "
                              "integration run: stored run m1 payload does not match its checked identity/status "
                              "columns).\",\"The app log could not be read ("));

  reply = call("collect_session_diagnostics", R"({"sessionId":"nope"})");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"("No session is registered with id nope")");
}

// The steps share one session and build on each other: first with the agent attached, then with
// its handle taken away while the process runs on. Moving a step changes what the later ones find.
TEST_F(SessionRecoveryBridgeTest, RepairsRefuseWhileTheAgentLivesAndActOnceItIsGone) {
  qz::testing::write_text_file(index_lock());
  add_handover_run("h1", session_id_, project());
  add_merge_run("m1", "gone-session", "attention");
  add_merge_run("m2", session_id_, "attention");   // its session is open: left alone
  add_merge_run("m3", "other-gone", "running");    // not waiting for the user: ignored
  // Taken while the process runs, since it can no longer be looked up once the kill repair has
  // ended it.
  const pid_t pid = agent_pid();

  struct Step {
    std::string action;
    bool applied;
    std::string detail;
  };
  // A refusal is still a 200 reply, with `applied` false. The restart only interrupts the turn, so
  // the agent stays attached for the refusals after it. `clearRepositoryAttention` is listed twice
  // on purpose: the first call cancels m1, the second finds only m2, whose session is open, and
  // m3, which is not waiting.
  const Step while_live[] = {
      {"restartSessionProcess", true,
       "Asked the CLI to abandon the in-flight turn. The session should return to idle within a few seconds."},
      {"resetCodexThread", false, "Only Codex sessions have a resettable thread. This session runs a different agent."},
      {"clearGitIndexLock", false,
       "This session still has a live CLI process that may be mid-write. Stop the session first, then clear the lock."},
      {"killOrphanCliProcesses", false,
       "This session's CLI process is still attached and healthy \xE2\x80\x94 it is not an orphan. Use Stop in the "
       "session's composer instead."},
      {"releaseHandoverOwnership", false,
       "The handover run's source session still has a live CLI process. Stop that session first \xE2\x80\x94 "
       "releasing ownership under a running process is unsafe."},
      {"clearRepositoryAttention", true,
       "Cleared 1 stranded merge-integration row(s) (m1). The workspace is no longer held by a run that finished."},
      {"clearRepositoryAttention", false,
       "No stranded merge-integration row is holding this workspace. (A row whose session is still open is left "
       "alone \xE2\x80\x94 close that session first.)"},
  };
  for (const auto& step : while_live) {
    auto reply = repair(step.action);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, outcome(step.action, step.applied, step.detail));
  }
  // The stranded run was cancelled, not deleted; the others are untouched.
  EXPECT_EQ(sql_value("SELECT group_concat(run_id || ':' || status || ':' || revision || ':' || "
                      "json_extract(payload_json, '$.status'), ' ') FROM merge_integration_runs ORDER BY run_id"),
            "m1:cancelled:2:cancelled m2:active:1:attention m3:active:1:running");

  // Held until the end of the test, because no table owns this agent any more and the test has to
  // shut it down itself.
  agents::AgentHandle orphaned = orphan_the_agent();
  EXPECT_EQ(repair("restartSessionProcess").body,
            outcome("restartSessionProcess", false,
                    "This session has no CLI process registered, so there is nothing to interrupt. Reopening the "
                    "session will start a fresh one."));

  // The index lock stays while another live session works in the checkout, or a process holds it open.
  agents::LiveSessionRecord sharer;
  sharer.project_path = project();
  // The lock is a temporary released at the end of this statement, so the repair call below can
  // take it.
  sandbox_.state().live_sessions.lock()->emplace("sharer", std::move(sharer));
  auto add_sharer_agent = [this]() -> boost::asio::awaitable<void> {
    auto live_agents = co_await sandbox_.state().live_agents.lock();
    live_agents->emplace("sharer", std::make_unique<qz::testing::FakeAgentSession>());
  };
  qz::testing::block_on(sandbox_.runtime().executor(), add_sharer_agent());
  EXPECT_EQ(repair("clearGitIndexLock").body,
            outcome("clearGitIndexLock", false,
                    "Another session with a live CLI process works in this checkout (sharer). Stop that session "
                    "first, then clear the lock."));
  // Only the record is removed; the fake agent stays in the live table. The successful clear
  // further down shows that an agent without a session record in this checkout does not block it.
  sandbox_.state().live_sessions.lock()->erase("sharer");
  {
    // With the session's agent detached and the sharer's record gone, the open file is the only
    // reason left to refuse. The block ends the holder's life before the table below expects the
    // lock to be removable.
    qz::testing::LockHolderProcess holder(index_lock());
    EXPECT_EQ(repair("clearGitIndexLock").body,
              outcome("clearGitIndexLock", false,
                      fmt::format("A running process (PID {}) still holds .git/index.lock open. Let it finish, then "
                                  "clear the lock.",
                                  holder.pid())));
  }
  // Order matters here too: each repeated action first changes something and then reports that
  // nothing is left to do.
  const Step once_gone[] = {
      {"clearGitIndexLock", true, "Removed the stale .git/index.lock. Git operations in this checkout should work again."},
      {"clearGitIndexLock", false, "There is no index.lock in this checkout."},
      {"releaseHandoverOwnership", true,
       "Released handover ownership of this workspace (h1). Git operations should work again."},
      {"releaseHandoverOwnership", false, "No handover run currently owns this workspace \xE2\x80\x94 nothing to release."},
      {"killOrphanCliProcesses", true,
       fmt::format("Killed 1 leftover CLI process(es) ({}) that outlived this session.", pid)},
  };
  for (const auto& step : once_gone) {
    auto reply = repair(step.action);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, outcome(step.action, step.applied, step.detail));
  }
  EXPECT_FALSE(fs::exists(index_lock()));
  // The released run is kept as a completed row rather than deleted.
  EXPECT_EQ(sql_value("SELECT status FROM handover_runs WHERE run_id = 'h1'"), "completed");
  // The reply does not prove that the process has ended, so wait for it before asking again and
  // expecting no leftovers.
  EXPECT_TRUE(qz::testing::wait_for_process_end(pid, std::chrono::seconds(20)));
  EXPECT_EQ(repair("killOrphanCliProcesses").body,
            outcome("killOrphanCliProcesses", false, "No leftover CLI process is registered for this session."));
  qz::testing::block_on(sandbox_.runtime().executor(), orphaned->shutdown());

  // An unknown session or action is an error with status 422, unlike a refused repair, which
  // answers 200.
  auto reply = repair("restartSessionProcess", "nope");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"("No session is registered with id nope")");
  reply = repair("rebootTheWorld");
  EXPECT_EQ(reply.status, 422);
  EXPECT_THAT(reply.body, HasSubstr("repair"));
}

// Agents of other kinds and states, stood in by fakes registered beside the live session.
class ScriptedAgent : public qz::testing::FakeAgentSession {
 public:
  ScriptedAgent(agents::AgentId agent, bool running, bool reset_works)
      : FakeAgentSession(agent), running_(running), reset_works_(reset_works) {}
  // False plays a CLI that has exited while its handle is still in the live table.
  [[nodiscard]] bool is_running() const override { return running_; }
  // The failure text reaches the user inside the refusal as "Send failed: thread busy"; the new
  // thread id does not appear in the reply.
  agents::AgentTask<std::string> reset_thread() override {
    if (reset_works_) co_return std::string("thr_fresh");
    co_return fail(agents::AgentError::send_failed("thread busy"));
  }

 private:
  bool running_;
  bool reset_works_;
};

TEST_F(SessionRecoveryBridgeTest, ThreadResetsAndInterruptsFollowTheAgentsKindAndState) {
  // Registers both halves of a session: the record, which gives its kind and checkout, and the
  // agent under the same id. Blocking on the insert keeps the inner lambda alive until its
  // coroutine is done.
  auto add = [this](std::string id, agents::AgentId agent, bool running, bool reset_works) {
    agents::LiveSessionRecord record;
    record.project_path = project();
    record.agent_id = agent;
    sandbox_.state().live_sessions.lock()->emplace(id, std::move(record));
    auto insert = [this, id, agent, running, reset_works]() -> boost::asio::awaitable<void> {
      auto live_agents = co_await sandbox_.state().live_agents.lock();
      live_agents->emplace(id, std::make_unique<ScriptedAgent>(agent, running, reset_works));
    };
    qz::testing::block_on(sandbox_.runtime().executor(), insert());
  };
  add("codex-ok", agents::AgentId::kCodex, true, true);
  add("codex-busy", agents::AgentId::kCodex, true, false);
  // Its reset would succeed, so the refusal expected below can come only from the agent not
  // running.
  add("exited", agents::AgentId::kCodex, false, true);
  // A record with no agent at all, which is answered differently from an agent that has exited.
  agents::LiveSessionRecord without_agent;
  without_agent.project_path = project();
  sandbox_.state().live_sessions.lock()->emplace("no-agent", std::move(without_agent));

  struct Case {
    std::string session;
    std::string action;
    bool applied;
    std::string detail;
  };
  const Case cases[] = {
      {"codex-ok", "resetCodexThread", true,
       "Started a fresh Codex thread. The previous conversation stays in the transcript; the wedged turn is gone."},
      {"codex-busy", "resetCodexThread", false, "Codex refused the thread reset (Send failed: thread busy)."},
      {"exited", "resetCodexThread", false, "This session's CLI process has already exited."},
      {"exited", "restartSessionProcess", false,
       "This session's CLI process has already exited. Reopening the session will start a fresh one."},
      {"no-agent", "resetCodexThread", false, "This session has no live CLI process."},
  };
  for (const auto& test_case : cases) {
    auto reply = repair(test_case.action, test_case.session);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The session name is printed on failure because several cases share the same action.
    EXPECT_EQ(reply.body, outcome(test_case.action, test_case.applied, test_case.detail)) << test_case.session;
  }
}

}  // namespace
}  // namespace qz::lib::session_recovery_bridge_test
