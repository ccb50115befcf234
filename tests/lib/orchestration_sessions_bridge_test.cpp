// A run's managed agent sessions through the bridge against a real main
// database, with the registry the application installs: cancelling the run
// gives back a reservation whose session never came up, also while one of
// its gates cannot stop, and a session that is not live cannot bind its
// checkout.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/registry_cancellation.hpp"
#include "orchestration/orchestration_service.hpp"
#include "orchestration_run_seed.hpp"
#include "sessions/session_core.hpp"
#include "storage/query/query.hpp"

namespace qz::testing {
namespace {

// Checks that a run's managed sessions are given back correctly by comparing the registry entry in
// memory with the marker row in orchestration_managed_sessions. Most tests start the golden run,
// move it to running, set its steps to running by SQL and reserve a session directly on the
// registry. A cancel, release or budget command then goes through the bridge, and the test reads
// the entry's flags, the ownership answer and the markers left behind. The gate and lifecycle
// registries are shared between the fixture and the application state, so a gate registered by a
// test is the one a cancel finds.
constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherSession = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class OrchestrationSessionsBridgeTest : public MainDatabaseBridgeFixture {
 protected:
  // The order matters: the base SetUp creates the state, and install_managed_sessions dereferences
  // the SessionCore found in it. The session registry is read from the state only after that
  // installation.
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(gates_);
    app_.state().manage(lifecycle_);
    app_.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state_->database, state_->worktree_lifecycle_gate));
    orchestration::managed::install_managed_sessions(*app_.state().try_get<sessions::SessionCore>(), *lifecycle_);
    // Registering a session needs the concrete registry, while the state holds a base pointer. A
    // failed cast yields null and stops the test here instead of crashing at the first
    // reservation.
    registry_ = std::dynamic_pointer_cast<orchestration::managed::ManagedSessionRegistry>(state_->orchestration_sessions);
    ASSERT_NE(registry_, nullptr);
  }

  // Takes several statements separated by semicolons. The ASSERT leaves only this helper, so after
  // a failure the test body still runs on.
  void sql(const std::string& statement) {
    auto done = state_->database->with_connection(
        [&](storage::Connection& c) -> Result<void> { return storage::with_context(c.execute_batch(statement), ""); });
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  // An empty result becomes "NULL" and a failed query becomes "?". Neither records a failure by
  // itself; the caller's comparison does.
  std::string text(const std::string& query) {
    auto value = state_->database->with_connection([&](storage::Connection& c) -> Result<std::string> {
      QZ_TRY(auto v, storage::with_context(c.query_value<std::string>(query), ""));
      return v.value_or("NULL");
    });
    return value.value_or("?");
  }
  // Counts settled and unsettled rows alike and returns the number as text, so "0" means that the
  // rows were deleted, not just settled.
  std::string markers() { return text("SELECT count(*) FROM orchestration_managed_sessions"); }

  std::shared_ptr<orchestration::CommandGateRegistry> gates_ = std::make_shared<orchestration::CommandGateRegistry>();
  std::shared_ptr<orchestration::RunLifecycleRegistry> lifecycle_ =
      std::make_shared<orchestration::RunLifecycleRegistry>();
  std::shared_ptr<orchestration::managed::ManagedSessionRegistry> registry_;
};

TEST_F(OrchestrationSessionsBridgeTest, CancellingTheRunReleasesTheSessionsItReserved) {
  const auto request = golden_run_request(*state_->database, root_.path() / "project", "run-1");
  ASSERT_EQ(call("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}").status, 200);
  ASSERT_EQ(call("orchestration_transition_run", R"({"input":{"runId":"run-1","status":"running"}})").status, 200);
  // Only the step row is changed, so the step runs without a session binding of its own.
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE run_id = 'run-1' AND node_id = 'build'");
  // One call makes both halves of a reservation: the entry in the registry and the marker in the
  // database. The two checks below look at one half each.
  auto reserved = orchestration::managed::register_managed_session(
      *registry_, *state_->database, kSession, {"run-1", "build", 1}, agents::OrchestrationSessionPurpose::kAgentTurn);
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  EXPECT_TRUE(state_->orchestration_sessions->is_native_managed(kSession));
  EXPECT_EQ(markers(), "1");

  // The session is reserved but was never published as live, so owning it is not enough to bind a
  // workspace. The refusal is a JSON string, which is why the expected text is encoded too.
  const auto bind = call("orchestration_bind_admitted_step_workspace",
                         std::string(R"({"input":{"sessionId":")") + kSession +
                             R"(","owner":{"runId":"run-1","stepId":"build","attempt":1}}})");
  EXPECT_NE(bind.status, 200);
  EXPECT_EQ(bind.body, json::encode_text(json::Value(std::string("Session ") + kSession +
                                                      " is not a live orchestration session")));

  const auto cancelled = call("orchestration_cancel_run", R"({"runId":"run-1"})");
  EXPECT_EQ(cancelled.status, 200) << cancelled.body;
  // The handle in reserved still reads the entry after the registry has dropped it, so both flags
  // can be checked next to the ownership answer.
  EXPECT_TRUE(reserved->first->teardown_requested);
  EXPECT_TRUE(reserved->first->retired);
  EXPECT_FALSE(state_->orchestration_sessions->is_native_managed(kSession));
  EXPECT_EQ(markers(), "0");
  // With the sessions already gone, cancelling them again finds nothing to do and still succeeds.
  EXPECT_EQ(call("cancel_orchestration_agent_sessions_for_run", R"({"runId":"run-1"})").status, 200);
}

// A reservation is given back only by its attempt while that attempt is the
// step's latest: once the step has moved on, the old attempt's release is
// refused and its marker stays, whether the registry still holds the entry
// or only the store knows the reservation.
TEST_F(OrchestrationSessionsBridgeTest, AStaleAttemptCannotGiveBackItsReservation) {
  const auto request = golden_run_request(*state_->database, root_.path() / "project", "run-1");
  ASSERT_EQ(call("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}").status, 200);
  ASSERT_EQ(call("orchestration_transition_run", R"({"input":{"runId":"run-1","status":"running"}})").status, 200);
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE run_id = 'run-1' AND node_id = 'build'");
  auto reserved = orchestration::managed::register_managed_session(
      *registry_, *state_->database, kSession, {"run-1", "build", 1}, agents::OrchestrationSessionPurpose::kAgentTurn);
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  // The second reservation is inserted as a row only, so the registry has no entry for it. The
  // order of the next two statements counts: the update has no attempt filter, so attempt 1 must
  // be failed before attempt 2 is copied from it as 'ready'. The suffix '-2' keeps the copied id
  // distinct.
  sql(std::string("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, "
                  "created_at) VALUES ('") +
      kOtherSession +
      "', 'run-1', 'build', 1, 'workspace_materialization', 1);"
      "UPDATE orchestration_step_attempts SET status = 'failed' WHERE run_id = 'run-1' AND node_id = 'build';"
      "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
      "SELECT id || '-2', run_id, node_id, 2, 'ready', created_at, updated_at FROM orchestration_step_attempts "
      "WHERE run_id = 'run-1' AND node_id = 'build'");

  // Each session is released with the purpose it was reserved for and the owner it had, which
  // leaves the stale attempt as the one reason to refuse.
  for (const auto& [session, purpose] : {std::pair{kSession, "agent_turn"},
                                         std::pair{kOtherSession, "workspace_materialization"}}) {
    const auto released = call("orchestration_release_agent_session_reservation",
                               std::string(R"({"sessionId":")") + session +
                                   R"(","owner":{"runId":"run-1","stepId":"build","attempt":1},"purpose":")" +
                                   purpose + R"("})");
    EXPECT_NE(released.status, 200) << session;
    EXPECT_EQ(released.body, json::encode_text(json::Value(std::string(
                                 "Orchestration session attempt 1 is stale for step build; latest attempt is 2"))))
        << session;
  }
  EXPECT_EQ(markers(), "2");
  // The refused release had already asked the entry to tear down, but it stops short of retiring
  // it, so the session stays owned.
  EXPECT_TRUE(reserved->first->teardown_requested);
  EXPECT_FALSE(reserved->first->retired);
  EXPECT_TRUE(state_->orchestration_sessions->is_native_managed(kSession));
}

// The gates and the sessions are ended together: a gate that cannot stop
// does not keep a reservation from being given back, and a failure on each
// side is named.
TEST_F(OrchestrationSessionsBridgeTest, ACancelWhoseGateCannotStopStillEndsTheSessionsAndNamesBothFailures) {
  const auto request = golden_run_request(*state_->database, root_.path() / "project", "run-1");
  ASSERT_EQ(call("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}").status, 200);
  ASSERT_EQ(call("orchestration_transition_run", R"({"input":{"runId":"run-1","status":"running"}})").status, 200);
  // Both steps run at attempt 1, so each can own one of the two sessions reserved below.
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE run_id = 'run-1' AND node_id IN ('build', "
      "'test')");
  auto released = orchestration::managed::register_managed_session(
      *registry_, *state_->database, kSession, {"run-1", "build", 1}, agents::OrchestrationSessionPurpose::kAgentTurn);
  ASSERT_TRUE(released.has_value()) << released.error();
  auto kept = orchestration::managed::register_managed_session(
      *registry_, *state_->database, kOtherSession, {"run-1", "test", 1},
      agents::OrchestrationSessionPurpose::kWorkspaceMaterialization);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // Its durable marker no longer matches the purpose it was reserved for.
  sql(std::string("UPDATE orchestration_managed_sessions SET purpose = 'agent_turn' WHERE session_id = '") +
      kOtherSession + "'");
  // The registration's shutdown reports "tree populated". It is kept in a local so that the gate
  // is still registered when the cancel arrives.
  const auto gate = stuck_command_gate(*gates_, "gate-1", "run-1");

  const auto cancelled = call("orchestration_cancel_run", R"({"runId":"run-1"})");
  // The message joins the two sides with "; ", first the gates and then the sessions, and each
  // part names its id and the innermost reason. kSession does not appear because its reservation
  // was settled.
  EXPECT_EQ(cancelled.body,
            json::encode_text(json::Value(
                std::string("Run run-1 remains recovering and retains its project lease because owned process cleanup "
                            "failed: command gates: One or more command gates failed to settle: gate-1: Command gate "
                            "gate-1 requires recovery before cancellation can settle: tree populated; agent sessions: "
                            "One or more orchestration agent sessions failed to settle: ") +
                kOtherSession + ": Session " + kOtherSession +
                " durable reservation belongs to a different orchestration owner or purpose")));
  EXPECT_TRUE(released->first->retired);
  EXPECT_FALSE(state_->orchestration_sessions->is_native_managed(kSession));
  EXPECT_TRUE(kept->first->teardown_requested);
  // The marker left is that of kOtherSession: its teardown was requested, but the altered purpose
  // kept the row from being released.
  EXPECT_EQ(markers(), "1");
}

// A session still open when its run ends is closed with the run's close-out,
// its closing time in the form every other close writes.
TEST_F(OrchestrationSessionsBridgeTest, TheRunEndClosesAnOpenManagedSessionWithAPlusZeroOffsetTime) {
  const auto request = golden_run_request(*state_->database, root_.path() / "project", "run-1");
  ASSERT_EQ(call("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}").status, 200);
  // The session and its marker exist only as rows, so the close-out has to work from the database
  // without a registry entry. was_open starts at 1 so that the change to 0 can be seen.
  sql(std::string("INSERT INTO sessions (id, name, project_path, status, created_at, was_open) VALUES ('") + kSession +
      "', 's', '/p', 'idle', 't', 1); INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, "
      "attempt, purpose, created_at) VALUES ('" +
      kSession + "', 'run-1', 'build', 1, 'agent_turn', 1)");

  const auto cancelled = call("orchestration_cancel_run", R"({"runId":"run-1"})");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  const std::string where = std::string(" FROM sessions WHERE id = '") + kSession + "'";
  EXPECT_EQ(text("SELECT status || ' ' || was_open" + where), "closed 0");
  const std::string closed_at = text("SELECT closed_at" + where);
  // Only the offset is compared, as the time itself differs from run to run; a time ending in "Z"
  // would fail.
  EXPECT_TRUE(closed_at.ends_with("+00:00")) << closed_at;
  EXPECT_EQ(text("SELECT count(*) FROM orchestration_managed_sessions WHERE settled_at IS NULL"), "0");
}

// A budget end goes through the same teardown as a cancel: the reservation
// whose session never came up is given back and its marker settled before
// the run is failed and lets go of its lease.
TEST_F(OrchestrationSessionsBridgeTest, ABudgetEndSettlesAReservationThatNeverStartedBeforeFailingTheRun) {
  const auto request = golden_run_request(*state_->database, root_.path() / "project", "run-1");
  ASSERT_EQ(call("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}").status, 200);
  ASSERT_EQ(call("orchestration_transition_run", R"({"input":{"runId":"run-1","status":"running"}})").status, 200);
  // The limit of 10 is written to the run's budget and to the budget inside its plan, so the two
  // copies agree. The step's cost of 12.5 then exceeds it.
  sql("UPDATE orchestration_runs SET budget_json = json_set(budget_json, '$.maxCostUsd', 10), plan_json = "
      "json_set(plan_json, '$.budget.maxCostUsd', 10) WHERE id = 'run-1';"
      "UPDATE orchestration_step_attempts SET status = 'running', cost_usd = 12.5 WHERE run_id = 'run-1' AND "
      "node_id = 'build'");
  auto reserved = orchestration::managed::register_managed_session(
      *registry_, *state_->database, kSession, {"run-1", "build", 1}, agents::OrchestrationSessionPurpose::kAgentTurn);
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  EXPECT_EQ(markers(), "1");

  const auto ended = call("orchestration_terminalize_budget", R"({"input":{"runId":"run-1","kind":"cost"}})");
  ASSERT_EQ(ended.status, 200) << ended.body;
  const auto run = json::parse(ended.body).value();
  EXPECT_EQ(json::encode_text(*run.find("run")->find("status")), R"("failed")");
  // The raw string uses the delimiter x because the expected text contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(json::encode_text(*run.find("run")->find("errorMessage")), R"x("Cost budget exhausted (12.5 >/= 10)")x");
  EXPECT_TRUE(reserved->first->retired);
  EXPECT_FALSE(state_->orchestration_sessions->is_native_managed(kSession));
  // The row is gone altogether, as after a cancel, because no session ever came up for it.
  EXPECT_EQ(markers(), "0");
}

}  // namespace
}  // namespace qz::testing
