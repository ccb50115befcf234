#include "session_flows/close/close_session.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/process_identity.hpp"
#include "language_services/language_service_manager.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/session_rows.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/parked_hooks.hpp"
#include "support/recorded_events.hpp"
#include "support/result_matchers.hpp"
#include "support/stuck_terminal.hpp"
#include "support/temporary_main_database.hpp"
#include "terminal/build/build_registry.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::session_flows {
namespace {

namespace fs = std::filesystem;
using sessions::SessionCloseReport;
using worktree::WorktreeSweepOutcome;

constexpr const char* kSession = "11111111-2222-4333-8444-555555555555";
constexpr const char* kOther = "66666666-7777-4888-9999-aaaaaaaaaaaa";

// An agent whose abort-safe stop runs `on_stop` and settles with its answer.
class StoppableAgent : public testing::FakeAgentSession {
 public:
  explicit StoppableAgent(std::function<Result<void, agents::AgentError>()> on_stop)
      : FakeAgentSession(agents::AgentId::kClaudeCode, kSession), on_stop_(std::move(on_stop)) {}
  Result<agents::DetachedAgentTask<>, agents::AgentError> prepare_abort_safe_shutdown() override {
    return settle(on_stop_);
  }

 private:
  static agents::DetachedAgentTask<> settle(std::function<Result<void, agents::AgentError>()> on_stop) {
    co_return on_stop();
  }
  std::function<Result<void, agents::AgentError>()> on_stop_;
};

class CloseSessionTest : public worktree::testing::RemovalRepoTest {
 protected:
  void SetUp() override {
    RemovalRepoTest::SetUp();
    app_.set_event_sink(events_);
  }

  void sql(const std::string& statement) {
    auto done = state_.database->with_connection([&](storage::Connection& connection) -> Result<void> {
      return storage::with_context(connection.execute_batch(statement), "seed: ");
    });
    ASSERT_TRUE(done.has_value()) << statement;
  }

  // A live isolated session with its stored row, its agent and its worktree.
  fs::path start_isolated_session(std::function<Result<void, agents::AgentError>()> on_stop = [] {
    return Result<void, agents::AgentError>{};
  }, const std::string& branch = "qz/11111111-task") {
    const auto checkout = add_worktree(branch);
    sql(fmt::format("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, "
                    "branch, model, agent_id, was_open) VALUES ('{}', 'n', '{}', 'connected', 't', 'worktree', '{}', "
                    "'{}', 'stored-model', 'claude_code', 1)",
                    kSession, project().string(), checkout.string(), branch));
    agents::LiveSessionRecord record{project().string(), checkout.string(), checkout.string()};
    record.isolation = "worktree";
    record.branch = branch;
    state_.live_sessions.lock()->emplace(kSession, record);
    (*state_.live_agents.try_lock())->emplace(kSession, std::make_unique<StoppableAgent>(std::move(on_stop)));
    state_.cli_session_ids.lock()->emplace(kSession, "cli-conversation");
    return checkout;
  }

  Result<SessionCloseReport, std::string> close(std::optional<bool> terminals_stopped,
                                                std::optional<bool> worktree_removed,
                                                const std::string& session_id = kSession) {
    return qz::testing::block_on(runtime_->executor(), close_session(app_, state_, terminals_, languages_, session_id,
                                                                     terminals_stopped, worktree_removed));
  }

  storage::PersistedSession stored_row() {
    auto rows = storage::list_session_rows(*state_.database);
    for (auto& row : rows.value()) {
      if (row.id == kSession) return row;
    }
    ADD_FAILURE() << "no row";
    return {};
  }

  agents::LiveSessionStatus live_status() { return state_.live_sessions.lock()->at(kSession).status; }
  bool agent_registered() { return (*state_.live_agents.try_lock())->contains(kSession); }

  static SessionCloseReport report(bool closed, bool persisted, std::optional<WorktreeSweepOutcome> sweep,
                                   std::optional<std::string> error) {
    return {.process_closed = closed, .session_persisted = persisted, .worktree_sweep = sweep, .error = error};
  }

  qz::testing::ScopedTempDir data_;
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  shell::ApplicationHandle app_;
  std::shared_ptr<testing::RecordedEvents> events_ = std::make_shared<testing::RecordedEvents>();
  agents::AppState state_{qz::testing::main_database_at(data_.path() / "quillarbor.db")};
  terminal::TerminalPool terminals_;
  language_services::LanguageServiceManager languages_;
};

}  // namespace
}  // namespace qz::session_flows

namespace qz::sessions {
bool operator==(const SessionCloseReport& a, const SessionCloseReport& b) {
  return a.process_closed == b.process_closed && a.session_persisted == b.session_persisted &&
         a.worktree_sweep == b.worktree_sweep && a.error == b.error;
}
void PrintTo(const SessionCloseReport& r, std::ostream* out) { *out << json::encode_text(r); }
}  // namespace qz::sessions

namespace qz::session_flows {
namespace {

// A plain close stops the agent, writes the durable close with the agent's
// conversation id and an exact +00:00 close time, reports the stages in
// order, keeps the worktree, and releases the session's waiters, locks and
// Codex choices (another session's stay).
TEST_F(CloseSessionTest, PlainCloseKeepsTheWorktreeAndReleasesTheSession) {
  const auto checkout = start_isolated_session();
  state_.pending_control_requests.lock()->emplace(
      "req-1", agents::PendingControlRequest{kSession, agents::pending_control::SetPermissionMode{"plan"}});
  std::optional<std::string> waiter_answer;
  state_.permission_mode_waiters.lock()->emplace("req-1", [&](Result<void, std::string> answer) {
    waiter_answer = answer.has_value() ? "ok" : answer.error();
  });
  ASSERT_TRUE(agents::session_message_lock(state_.message_locks, kSession).has_value());
  for (const char* id : {kSession, kOther}) {
    state_.codex_service_tiers.lock()->insert_or_assign(id, "fast");
    state_.codex_multi_agent_sessions.lock()->insert(id);
  }

  EXPECT_EQ(close(std::nullopt, std::nullopt).value(), report(true, true, WorktreeSweepOutcome::kSkipped, std::nullopt));

  const std::string prefix = std::string("session-close-progress-") + kSession;
  EXPECT_EQ(events_->take(), (std::vector<std::string>{prefix + R"( {"percent":68,"stage":"Stopping agent"})",
                                                       prefix + R"( {"percent":76,"stage":"Closing workspace writers"})",
                                                       prefix + R"( {"percent":84,"stage":"Cleaning workspace"})",
                                                       prefix + R"( {"percent":94,"stage":"Saving session state"})",
                                                       prefix + R"( {"percent":100,"stage":"Closed"})"}));
  const auto row = stored_row();
  EXPECT_EQ(row.status, "closed");
  EXPECT_EQ(row.cli_session_id, "cli-conversation");
  EXPECT_EQ(row.model, "stored-model");  // the record had no model of its own
  ASSERT_TRUE(row.closed_at.has_value());
  EXPECT_TRUE(std::regex_match(*row.closed_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << *row.closed_at;
  EXPECT_EQ(live_status(), agents::LiveSessionStatus::kClosed);
  EXPECT_FALSE(agent_registered());
  EXPECT_TRUE(fs::exists(checkout));
  EXPECT_TRUE(state_.cli_session_ids.lock()->empty());
  EXPECT_TRUE(state_.pending_control_requests.lock()->empty());
  EXPECT_EQ(waiter_answer, "set_permission_mode acknowledgement channel closed");
  EXPECT_FALSE(state_.message_locks.table().lock().value()->contains(kSession));
  EXPECT_FALSE(state_.codex_service_tiers.lock()->contains(kSession));
  EXPECT_FALSE(state_.codex_multi_agent_sessions.lock()->contains(kSession));
  EXPECT_TRUE(state_.codex_service_tiers.lock()->contains(kOther));
  EXPECT_TRUE(state_.codex_multi_agent_sessions.lock()->contains(kOther));
}

// Catches a closed session's questions waiting on (their hooks holding
// server places) until they expire: they are denied as cancelled; another
// session's question waits on. The closed session also leaves the
// response-only set and its remembered prompted tools; another's stay.
TEST_F(CloseSessionTest, EndsTheSessionsParkedApprovals) {
  state_.approval_broker = std::make_shared<agents::ApprovalBroker>();
  testing::ParkedHooks hooks(state_.approval_broker);
  start_isolated_session();
  auto mine = hooks.park(kSession);
  auto other = hooks.park(kOther);
  for (const char* id : {kSession, kOther}) {
    state_.approval_broker->set_response_only(id, true);
    state_.approval_broker->record_prompted_tool(id, "Bash");
  }

  ASSERT_TRUE(close(std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(hooks.wait_for_dismissals(1));

  auto reply = mine->read_reply();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("permissionDecisionReason":"Approval cancelled")"), std::string::npos) << reply.body;
  EXPECT_EQ(hooks.dismissals(), std::vector<std::string>{"Bash was cancelled before you answered."});
  EXPECT_EQ(state_.approval_broker->pending_count(), 1u);
  EXPECT_FALSE(state_.approval_broker->is_response_only(kSession));
  EXPECT_FALSE(state_.approval_broker->was_tool_prompted(kSession, "Bash"));
  EXPECT_TRUE(state_.approval_broker->is_response_only(kOther));
  EXPECT_TRUE(state_.approval_broker->was_tool_prompted(kOther, "Bash"));
}

// A session this run does not know: a plain close still writes the (absent)
// row and counts as persisted; a strict one is refused before anything stops.
TEST_F(CloseSessionTest, UnknownSession) {
  EXPECT_EQ(close(std::nullopt, false).value(), report(true, true, std::nullopt, std::nullopt));
  EXPECT_EQ(close(std::nullopt, true).value(),
            report(false, false, std::nullopt, "Strict cleanup requires an isolated session worktree."));
}

// A strict close removes the clean worktree (keeping its branch); repeating
// it succeeds at once from the proof that the first one finished.
TEST_F(CloseSessionTest, StrictCloseRemovesTheWorktreeAndARepeatIsProvenDone) {
  const auto checkout = start_isolated_session();
  EXPECT_EQ(close(std::nullopt, true).value(), report(true, true, WorktreeSweepOutcome::kRemoved, std::nullopt));
  EXPECT_FALSE(fs::exists(checkout));
  EXPECT_FALSE(registered(checkout));
  EXPECT_TRUE(git::git_stdout_trimmed(project(), {"rev-parse", "--verify", "refs/heads/qz/11111111-task"}).has_value());

  events_->take();
  EXPECT_EQ(close(std::nullopt, true).value(), report(true, true, WorktreeSweepOutcome::kRemoved, std::nullopt));
  EXPECT_TRUE(events_->take().empty());
}

// What a strict close reports when the checkout holds work: dirty before the
// close, it is refused intact before the agent stops; made dirty by the agent
// while it stopped, the session closes and the sweep keeps the checkout.
TEST_F(CloseSessionTest, StrictCloseKeepsADirtyCheckout) {
  {
    SCOPED_TRACE("dirty before");
    const auto checkout = start_isolated_session();
    std::ofstream(checkout / "README.md") << "edited\n";
    EXPECT_EQ(close(std::nullopt, true).value(),
              report(false, false, WorktreeSweepOutcome::kKeptDirty,
                     "The source worktree is not safe to remove (KeptDirty); it was kept intact."));
    EXPECT_TRUE(agent_registered());
    EXPECT_EQ(stored_row().status, "connected");
  }
  (*state_.live_agents.try_lock())->clear();
  state_.live_sessions.lock()->clear();
  sql("DELETE FROM sessions");
  {
    SCOPED_TRACE("dirtied while the agent stopped");
    fs::path checkout;
    checkout = start_isolated_session(
        [&checkout] {
          std::ofstream(checkout / "late.txt") << "written on the way out\n";
          return Result<void, agents::AgentError>{};
        },
        "qz/11111111-late");
    EXPECT_EQ(close(std::nullopt, true).value(),
              report(true, true, WorktreeSweepOutcome::kKeptDirty,
                     "The source worktree was not removed (Some(KeptDirty)); the branch was kept."));
    EXPECT_TRUE(fs::exists(checkout / "late.txt"));
    EXPECT_EQ(stored_row().status, "closed");
  }
}

// An agent whose stop cannot be proven keeps the session as it was, so the
// close can be repeated.
TEST_F(CloseSessionTest, UnprovenStopRejectsAndKeepsTheSessionRegistered) {
  const auto checkout = start_isolated_session(
      [] { return Result<void, agents::AgentError>(fail(agents::AgentError::send_failed("group still alive"))); });
  EXPECT_THAT(close(std::nullopt, true),
              qz::testing::HasError(std::string("Could not prove the session process stopped: Abort-safe teardown for "
                                                "session ") +
                                    kSession + " did not settle: Send failed: group still alive"));
  EXPECT_TRUE(agent_registered());
  EXPECT_EQ(live_status(), agents::LiveSessionStatus::kConnected);
  EXPECT_EQ(stored_row().status, "connected");
  EXPECT_TRUE(fs::exists(checkout));
}

// A child the agent left behind in a session of its own, still working in
// the checkout after the agent stopped: the absence proof refuses the close
// (nothing is written or removed) until that process is gone.
TEST_F(CloseSessionTest, AProcessLeftWorkingInTheCheckoutRefusesTheClose) {
  const auto checkout = start_isolated_session();
  const auto pid_file = data_.path() / "stray.pid";
  auto held = process::spawn_held(
      {.argv = {"/bin/sh", "-c", "setsid sh -c 'echo $$ > \"$0\"; exec sleep 600' \"$0\" &", pid_file.string()},
       .cwd = checkout});
  ASSERT_TRUE(held.has_value());
  auto parent = std::move(*held).release();
  ASSERT_TRUE(parent.has_value());
  ASSERT_TRUE(parent->wait_blocking().has_value());
  std::string printed;
  for (int wait = 0; wait < 500 && printed.empty(); ++wait) {
    std::ifstream(pid_file) >> printed;
    if (printed.empty()) ::usleep(10'000);
  }
  ASSERT_FALSE(printed.empty());
  const pid_t stray = std::stoi(printed);

  EXPECT_THAT(close(std::nullopt, true),
              qz::testing::HasError("Could not prove the session process stopped: workspace " + checkout.string() +
                                    " is still used by process " + printed + " (its working directory)"));
  EXPECT_TRUE(agent_registered());
  EXPECT_EQ(stored_row().status, "connected");
  EXPECT_TRUE(fs::exists(checkout));

  ::kill(stray, SIGKILL);
  const auto stray_pid = static_cast<std::uint32_t>(stray);
  for (int wait = 0; wait < 500 && process::query_process_presence(stray_pid) != process::ProcessPresence::kAbsent;
       ++wait) {
    ::usleep(10'000);
  }
  EXPECT_EQ(close(std::nullopt, true).value(), report(true, true, WorktreeSweepOutcome::kRemoved, std::nullopt));
  EXPECT_FALSE(fs::exists(checkout));
}

// Another open session working in the same worktree keeps it: a strict close
// is refused with "shared", a plain one reports it.
TEST_F(CloseSessionTest, WorktreeOwnedByAnotherOpenSessionIsShared) {
  const auto checkout = start_isolated_session();
  agents::LiveSessionRecord other{project().string(), {}, checkout.string() + "/"};
  state_.live_sessions.lock()->emplace(kOther, other);
  EXPECT_EQ(close(std::nullopt, true).value(),
            report(false, false, WorktreeSweepOutcome::kShared,
                   "The source worktree is still owned by another open session."));
  EXPECT_EQ(close(std::nullopt, false).value(), report(true, true, WorktreeSweepOutcome::kShared, std::nullopt));
  EXPECT_TRUE(fs::exists(checkout));
}

// Builds that could not be proven stopped reject a plain close and are the
// report's error on a strict one; either way the durable close is not made.
TEST_F(CloseSessionTest, UnprovenBuildsByStrictness) {
  start_isolated_session();
  terminal::BuildRecord starting;  // no process-group registration yet
  starting.session_id = kSession;
  starting.working_dir = project().string();
  terminals_.builds->runs.lock()->emplace("b1", std::move(starting));
  const std::string message =
      "Build process-group cleanup could not be proven: Build b1 is still starting and has no durable process-group "
      "registration yet; retry cleanup.. The durable session status and checkout were retained for attention.";
  EXPECT_THAT(close(std::nullopt, false), qz::testing::HasError(message));
  EXPECT_EQ(close(std::nullopt, true).value(), report(false, false, std::nullopt, message));
  EXPECT_EQ(stored_row().status, "connected");
}

// The three wordings of terminals that could not be proven stopped.
TEST_F(CloseSessionTest, UnprovenTerminalsByCaller) {
  start_isolated_session();
  qz::testing::add_stuck_terminal(terminals_, runtime_->executor(), kSession, "t1");
  const std::string underlying = std::string("Terminal error: 1 terminal shutdown(s) remain unresolved: t1: ") +
                                 qz::testing::kStuckTerminalError;
  const std::string longer = "Integrated terminal cleanup could not be proven: " + underlying +
                             ". The durable session status and checkout were retained for attention.";
  EXPECT_THAT(close(true, false),
              qz::testing::HasError("Session agent stopped, but terminal shutdown is not yet confirmed: " + underlying));
  EXPECT_THAT(close(false, false), qz::testing::HasError(longer));
  EXPECT_EQ(close(false, true).value(), report(false, false, std::nullopt, longer));
  EXPECT_EQ(stored_row().status, "connected");
}

// A durable close that cannot be written rejects a plain close.
TEST_F(CloseSessionTest, FailedDurableCloseRejects) {
  start_isolated_session();
  sql("CREATE TRIGGER refuse_close BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  EXPECT_THAT(close(std::nullopt, false),
              qz::testing::HasError("Failed to persist session close details: Database error: Close session with "
                                    "details failed: disk says no"));
  EXPECT_EQ(live_status(), agents::LiveSessionStatus::kConnected);
}

// A second lifecycle transition of the same session is refused at once.
TEST_F(CloseSessionTest, BusyLifecycleClaimIsRefused) {
  auto claim = agents::begin_session_lifecycle_transition(state_.lifecycle_transitions, kSession);
  ASSERT_TRUE(claim.has_value());
  EXPECT_THAT(close(std::nullopt, false),
              qz::testing::HasError(std::string("A lifecycle transition is already in progress for session ") +
                                    kSession));
}

}  // namespace
}  // namespace qz::session_flows
