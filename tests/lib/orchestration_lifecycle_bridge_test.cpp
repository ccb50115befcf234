// Whole-run status changes called through the bridge against a real main
// database: pause, resume, transition and cancel, with the events each
// emits, and a cancellation that stops while a command gate cannot settle;
// and the watchdog that ends runs out of duration, ticking only while one
// is live.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "agents/process/ownership_store.hpp"
#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/log/capture_logs.hpp"
#include "core/time/clock.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/gates/interrupted_executions.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_service.hpp"
#include "orchestration/surface/budget_watchdog.hpp"
#include "orchestration_run_seed.hpp"
#include "platform/process/contained_spawn.hpp"
#include "sessions/session_core.hpp"
#include "storage/query/query.hpp"
#include "support/block_on.hpp"
#include "support/eventually.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {
namespace {

// Takes whole runs through their status changes over the bridge and compares the reply, the stored
// row and the emitted events. Direct SQL and stuck gates put a run into states such as an
// overspent budget or a cleanup that cannot finish. Events gather in one locked list which
// `take_events` empties, so a test calls it just before the step it wants to watch. The watchdog
// is driven either round by round with a manual clock, or as the real task on the fixture's
// runtime, where the tests poll for the outcome.
class OrchestrationLifecycleBridgeTest : public MainDatabaseBridgeFixture {
 protected:
  // The app gets the same registries the fixture keeps, so a test can hold a gate or a transition
  // open while a command runs into it.
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(gates_);
    app_.state().manage(lifecycle_);
    app_.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state_->database, state_->worktree_lifecycle_gate));
    // With the watchdog task running, events can arrive off the test's own thread, hence the lock.
    subscription_ = app_.listen("orchestration-run-event", [this](const std::string& payload) {
      std::lock_guard lock(heard_mutex_);
      heard_.push_back(payload);
    });
  }

  // The check is non-fatal because googletest's fatal assertions cannot be used in a function that
  // returns a value. After a failure the caller still gets the body.
  std::string ok(const std::string& name, const std::string& body) {
    const auto reply = call(name, body);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    return reply.body;
  }
  // Accepts any status but 200. The body is a JSON string, so callers that compare it whole
  // include its quotes.
  std::string refused(const std::string& name, const std::string& body) {
    const auto reply = call(name, body);
    EXPECT_NE(reply.status, 200) << name << ": " << reply.body;
    return reply.body;
  }
  // Encodes the field back to JSON, so the result keeps its quotes and is compared with
  // `"paused"`, quotes included. The text must parse to an object that has a `status`.
  static std::string status_of(const std::string& run) { return json::encode_text(*json::parse(run)->find("status")); }

  // Each id gets its own project directory, so runs started side by side in one test do not share
  // a project path.
  void start_run(const std::string& id) {
    const auto request = golden_run_request(*state_->database, root_.path() / ("project-" + id), id);
    ok("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}");
  }

  // Runs a batch, so one string may hold several statements separated by semicolons.
  void sql(const std::string& statement) {
    auto done = state_->database->with_connection(
        [&](storage::Connection& c) -> Result<void> { return storage::with_context(c.execute_batch(statement), ""); });
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  // Reads the run back through the bridge rather than by SQL. The value is JSON text, so strings
  // come with quotes.
  std::string stored_run(const std::string& id, const char* key) {
    const auto detail = json::parse(ok("orchestration_get_run", R"({"runId":")" + id + R"("})")).value();
    return json::encode_text(*detail.find("run")->find(key));
  }
  // Registers a gate that cancellation cannot settle. The test keeps the returned registration and
  // calls `retire` on it to clear the obstacle.
  std::shared_ptr<orchestration::CommandGateRegistration> stuck_gate(const std::string& id, const std::string& run) {
    return stuck_command_gate(*gates_, id, run);
  }

  // The events heard since the last call, as "type from>to trigger".
  std::vector<std::string> take_events() {
    // One lock covers both the reading and the clearing, so an event arriving meanwhile is kept
    // for the next call instead of being lost.
    std::lock_guard lock(heard_mutex_);
    std::vector<std::string> lines;
    for (const auto& text : heard_) {
      const auto event = json::parse(text).value();
      const auto* payload = event.find("payload");
      // A missing payload, a missing key and a value that is not a string all give empty text,
      // which the lines below leave out.
      auto piece = [&](const char* key) {
        const auto* value = payload == nullptr ? nullptr : payload->find(key);
        return value == nullptr || !value->is_string() ? std::string() : *value->as_string();
      };
      // A change from queued to paused without a trigger becomes `run.status_changed
      // queued>paused`; an event with neither a target status nor a trigger is its type alone.
      std::string line = *event.find("eventType")->as_string();
      if (!piece("to").empty()) line += " " + piece("from") + ">" + piece("to");
      if (!piece("trigger").empty()) line += " " + piece("trigger");
      lines.push_back(line);
    }
    heard_.clear();
    return lines;
  }

  // The start-up task itself, on the fixture's runtime until its shutdown.
  void start_watchdog() {
    // Detached: the task outlives this call and its result goes nowhere, so tests observe it
    // through the run's status and the budget watch.
    boost::asio::co_spawn(runtime_->executor(), orchestration::run_orchestration_watchdog(app_), boost::asio::detached);
  }
  // A duration budget of `ms` on the run, in its durable and frozen forms.
  void duration_budget(const std::string& id, int ms, const std::string& more = "") {
    // `more` is pasted in after the last assignment, so it must start with a comma, as in `,
    // started_at = 1000`.
    sql("UPDATE orchestration_runs SET budget_json = json_set(budget_json, '$.maxDurationMs', " + std::to_string(ms) +
        "), plan_json = json_set(plan_json, '$.budget.maxDurationMs', " + std::to_string(ms) + ")" + more +
        " WHERE id = '" + id + "'");
  }

  // Declared before `home_env_`, whose initializer reads this path, and therefore destroyed after
  // it.
  ScopedTempDir home_;
  ScopedEnv home_env_{"QUILLARBOR_HOME", home_.path().string()};
  std::shared_ptr<orchestration::CommandGateRegistry> gates_ = std::make_shared<orchestration::CommandGateRegistry>();
  std::shared_ptr<orchestration::RunLifecycleRegistry> lifecycle_ =
      std::make_shared<orchestration::RunLifecycleRegistry>();
  // Guards `heard_`.
  std::mutex heard_mutex_;
  std::vector<std::string> heard_;
  // Declared last, so it is destroyed before the list and the mutex its callback uses.
  shell::EventSubscription subscription_;
};

TEST_F(OrchestrationLifecycleBridgeTest, PauseResumeAndCancelChangeTheRunWithTheirEventsInOrder) {
  start_run("run-1");
  // Drops the events of the start, so the next check sees those of the pauses alone.
  take_events();

  EXPECT_EQ(status_of(ok("orchestration_pause_run", R"({"runId":"run-1"})")), R"("paused")");
  EXPECT_EQ(status_of(ok("orchestration_pause_run", R"({"runId":"run-1"})")), R"("paused")");
  // Two pauses but one event: pausing a paused run succeeds without a second status change.
  EXPECT_EQ(take_events(), std::vector<std::string>{"run.status_changed queued>paused"});
  // The plain path hands the id to the store as received.
  EXPECT_NE(refused("orchestration_resume_run", R"({"runId":" run-1"})").find("run  run-1 does not exist"),
            std::string::npos);
  // Resuming leads back to `queued`, not to `running`; the explicit transition that follows is
  // what sets the run running.
  EXPECT_EQ(status_of(ok("orchestration_resume_run", R"({"runId":"run-1"})")), R"("queued")");
  EXPECT_EQ(status_of(ok("orchestration_transition_run", R"({"input":{"runId":"run-1","status":"running"}})")),
            R"("running")");
  // Resume asks for `queued` here too, so on a running run it is refused as a move from running to
  // queued.
  EXPECT_EQ(refused("orchestration_resume_run", R"({"runId":"run-1"})"),
            R"("Database error: Invalid orchestration request: run status cannot transition from running to queued")");
  take_events();

  // The terminal procedure trims the id.
  const auto cancelled = ok("orchestration_cancel_run", R"({"runId":" run-1 ","reason":"stop"})");
  EXPECT_EQ(status_of(cancelled), R"("cancelled")");
  // The reason given to the cancel is kept as the run's error message.
  EXPECT_EQ(json::encode_text(*json::parse(cancelled)->find("errorMessage")), R"("stop")");
  const auto events = take_events();
  // The least possible sequence: the move to recovering, one cancelled step, and the final move to
  // cancelled.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "run.status_changed running>recovering");
  std::size_t step_events = 0;
  // Counts the step events that directly follow the first event. The bound `i + 1 < size` stops
  // before the last entry, which keeps the index `1 + step_events` in range: with four events, two
  // of them steps, `i` passes 1 and 2 and the final change is at 3.
  for (std::size_t i = 1; i + 1 < events.size() && events[i].starts_with("step.status_changed"); ++i) {
    EXPECT_TRUE(events[i].ends_with(">cancelled run.terminalized")) << events[i];
    ++step_events;
  }
  EXPECT_GT(step_events, 0u);
  // The steps are ended while the run is still recovering; the run's own final status comes after
  // them.
  EXPECT_EQ(events[1 + step_events], "run.status_changed recovering>cancelled");

  // Cancelling again repeats the clean-up; another terminal target is refused.
  EXPECT_EQ(status_of(ok("orchestration_cancel_run", R"({"runId":"run-1"})")), R"("cancelled")");
  EXPECT_EQ(refused("orchestration_transition_run", R"({"input":{"runId":"run-1","status":"failed"}})"),
            R"("Run run-1 is already cancelled, not failed")");
  take_events();
  // A blank id is refused up front, and the empty list below shows that nothing was emitted for
  // it.
  EXPECT_EQ(refused("orchestration_pause_run", R"({"runId":"  "})"), R"("runId must not be empty")");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(OrchestrationLifecycleBridgeTest, ACancelWhoseGateCannotSettleLeavesTheRunRecoveringUntilCalledAgain) {
  start_run("run-2");
  // Kept in a variable because the same registration has to be retired further down.
  const auto registration = stuck_gate("gate-1", "run-2");

  EXPECT_EQ(refused("orchestration_cancel_run", R"({"runId":"run-2"})"),
            R"("Run run-2 remains recovering and retains its project lease because owned process cleanup failed: )"
            R"(command gates: One or more command gates failed to settle: gate-1: Command gate gate-1 requires )"
            R"(recovery before cancellation can settle: tree populated")");
  // The failed cleanup does not put the run back to `queued`. It stays parked in `recovering`, so
  // the next cancel can carry on from there.
  EXPECT_EQ(stored_run("run-2", "status"), R"("recovering")");

  // Once the gate is recovered, the same call finishes from `recovering`.
  ASSERT_TRUE(registration->retire().has_value());
  take_events();
  EXPECT_EQ(status_of(ok("orchestration_cancel_run", R"({"runId":"run-2"})")), R"("cancelled")");
  const auto events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "run.status_changed recovering>cancelled");
  // The first attempt's events were dropped above, so this shows that the second cancel does not
  // enter `recovering` again.
  for (const auto& event : events) EXPECT_NE(event, "run.status_changed queued>recovering");
}

// The budget's end holds the same proofs as any other ending before the run
// lets go of its lease: its gates settled and no reserved execution left.
TEST_F(OrchestrationLifecycleBridgeTest, ABudgetEndParksTheRunUntilItsGatesAndExecutionsAreSettledThenFailsIt) {
  start_run("run-4");
  ok("orchestration_transition_run", R"({"input":{"runId":"run-4","status":"running"}})");
  // Overspends the cost budget: 12.5 on this attempt against the limit of 0.5 gives the numbers in
  // the message checked below.
  sql("UPDATE orchestration_step_attempts SET status = 'running', cost_usd = 12.5 WHERE run_id = 'run-4' AND "
      "node_id = 'build'");
  // Inserted first because the execution below names `grant-1` as its approval.
  sql("INSERT INTO orchestration_approvals (id, run_id, kind, prompt, status, requested_at) VALUES ('grant-1', "
      "'run-4', 'command', 'p', 'approved', 1)");
  // The second obstacle: a reserved execution that remains once the gate has settled.
  sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
      "binding_key, execution_id, status, created_at) VALUES ('h1', 'grant-1', 'run-4', 'build', 1, 'b', 'x-1', "
      "'reserved', 1)");
  // The first obstacle. Gates are settled before durable effects are counted, so the first refusal
  // names this gate and not the reservation.
  const auto gate = stuck_gate("gate-4", "run-4");
  const std::string cost = R"({"input":{"runId":"run-4","kind":"cost"}})";
  take_events();

  // An unsupported kind is refused without touching the run; the move from running to recovering
  // only comes with the next call.
  EXPECT_EQ(refused("orchestration_terminalize_budget", R"({"input":{"runId":"run-4","kind":"latency"}})"),
            R"("Database error: Invalid orchestration request: unsupported V2 budget exhaustion kind latency")");
  EXPECT_NE(refused("orchestration_terminalize_budget", cost)
                .find("Run run-4 remains recovering and retains its project lease because budget cleanup failed: "
                      "command gates: One or more command gates failed to settle: gate-4"),
            std::string::npos);
  EXPECT_EQ(stored_run("run-4", "status"), R"("recovering")");
  // The reason is stored when the run is parked, not when it ends, so it survives until a later
  // call completes the job.
  EXPECT_EQ(stored_run("run-4", "errorMessage"), R"x("Cost budget exhausted (12.5 >/= 0.5)")x");
  const auto parked = take_events();
  ASSERT_FALSE(parked.empty());
  // The exhaustion is announced before the run leaves `running`, and the status change names it as
  // the trigger.
  EXPECT_EQ(parked.front(), "run.budget_exhausted");
  EXPECT_EQ(parked.back(), "run.status_changed running>recovering run.budget_exhausted");
  // A parked run cannot be taken over by another budget kind, since a fresh preparation needs a
  // running run. Repeating the original kind, as below, continues the ending already begun.
  EXPECT_NE(refused("orchestration_terminalize_budget", R"({"input":{"runId":"run-4","kind":"input_tokens"}})")
                .find("V2 budget preparation requires a running run, found recovering"),
            std::string::npos);

  ASSERT_TRUE(gate->retire().has_value());
  // With the gate gone the call gets further and stops at the count of durable effects, where the
  // one reserved command still holds the lease.
  EXPECT_NE(refused("orchestration_terminalize_budget", cost)
                .find("Run run-4 cannot release its project lease because durable owned effects remain: Database "
                      "error: Invalid orchestration request: run run-4 still owns durable effects (active managed "
                      "sessions: 0, reserved commands: 1, reserved reviews: 0)"),
            std::string::npos);
  EXPECT_EQ(stored_run("run-4", "status"), R"("recovering")");

  // Settles the reservation by hand, which removes the last obstacle.
  sql("UPDATE orchestration_command_executions SET status = 'failed', completed_at = 2");
  // This reply wraps the run in a `run` field, whereas the cancel command returns the run itself.
  const auto ended = json::parse(ok("orchestration_terminalize_budget", cost)).value();
  EXPECT_EQ(json::encode_text(*ended.find("run")->find("status")), R"("failed")");
  EXPECT_EQ(json::encode_text(*ended.find("run")->find("errorMessage")), R"x("Cost budget exhausted (12.5 >/= 0.5)")x");
  const auto events = take_events();
  EXPECT_NE(std::find(events.begin(), events.end(), "step.status_changed running>cancelled run.terminalized"),
            events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "run.status_changed recovering>failed"), events.end());

  // Repeating the call on the failed run answers with the same status, and the check below shows
  // that it emits nothing more.
  EXPECT_EQ(json::encode_text(*json::parse(ok("orchestration_terminalize_budget", cost))->find("run")->find("status")),
            R"("failed")");
  EXPECT_TRUE(take_events().empty());
}

// A budget end keeps the run's lease while a session the run left open
// still has its provider process: nothing is killed, the marker stays open
// and the run stays recovering; once the process is gone the same call
// settles the session and fails the run.
TEST_F(OrchestrationLifecycleBridgeTest, ABudgetEndKeepsTheLeaseWhileASessionsProviderIsStillAlive) {
  start_run("run-8");
  ok("orchestration_transition_run", R"({"input":{"runId":"run-8","status":"running"}})");
  sql("UPDATE orchestration_step_attempts SET status = 'running', cost_usd = 12.5 WHERE run_id = 'run-8' AND "
      "node_id = 'build'");
  const std::string session = "55555555-5555-4555-8555-555555555555";
  // Two rows share one id: the first ties the session to the build attempt of run-8, the second
  // records the session as open.
  sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) VALUES "
      "('" +
      session +
      "', 'run-8', 'build', 1, 'agent_turn', 1);"
      "INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('" +
      session + "', 'n', '/p', 'open', 'now')");
  // A real process plays the provider, because the ending depends on whether that process still
  // exists. It runs long enough to be alive through the first refusal.
  auto held = process::spawn_held({.argv = {"/bin/sleep", "100"}});
  ASSERT_TRUE(held.has_value());
  auto child = std::move(*held).release();
  ASSERT_TRUE(child.has_value());
  auto context = agents::resolve_process_ownership_paths();
  ASSERT_TRUE(context.has_value());
  ASSERT_TRUE(agents::create_ownership_directories(*context).has_value());
  // Records the child's pid under the session's id. Through this receipt the budget call learns
  // that the session still owns a process.
  auto receipt = agents::persist_process_ownership_record(*context, static_cast<std::uint32_t>(*child->id()),
                                                         agents::OwnedProcessKind::kClaudeSession, session, {});
  ASSERT_TRUE(receipt.has_value());
  const std::string cost = R"({"input":{"runId":"run-8","kind":"cost"}})";
  // Answers "1" once the managed session has a settlement time and "0" before. There is no WHERE
  // clause, so it relies on the session above being the table's one row.
  const auto settled = [&] {
    std::string out;
    auto read = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY(auto v,
             storage::with_context(
                 c.query_value<std::string>("SELECT settled_at IS NOT NULL FROM orchestration_managed_sessions"), ""));
      out = v.value_or("NULL");
      return {};
    });
    EXPECT_TRUE(read.has_value());
    return out;
  };

  EXPECT_NE(refused("orchestration_terminalize_budget", cost)
                .find("Run run-8 cannot release its project lease because orphaned managed-session recovery failed: "
                      "session " +
                      session + " cannot be durably settled because provider process absence is not proven: "
                      "session " + session + " still owns process"),
            std::string::npos);
  EXPECT_EQ(stored_run("run-8", "status"), R"("recovering")");
  EXPECT_EQ(settled(), "0");
  // Signal 0 delivers nothing and only asks whether the pid exists.
  EXPECT_EQ(::kill(static_cast<pid_t>(*child->id()), 0), 0);  // not killed

  ASSERT_TRUE(child->kill().has_value());
  // The wait reaps the child; a killed process that nobody has waited for still occupies its pid.
  ASSERT_TRUE(child->wait_blocking().has_value());
  // Ended, but this instance still holds its receipt.
  EXPECT_NE(refused("orchestration_terminalize_budget", cost)
                .find("the live owning Quillarbor instance has not retired its exact process receipt"),
            std::string::npos);
  // The last obstacle. A dead process is not enough while the receipt stands, so the receipt is
  // removed before the final call.
  ASSERT_TRUE(agents::remove_process_ownership_record(*context, *receipt).has_value());
  EXPECT_EQ(status_of(json::encode_text(*json::parse(ok("orchestration_terminalize_budget", cost))->find("run"))),
            R"("failed")");
  // Nothing in the test wrote this settlement; the successful call did it on the way to failing
  // the run.
  EXPECT_EQ(settled(), "1");
}

// The watchdog ends a run whose duration ran out with nobody calling: a run
// busy with a user's transition is left for a later round without a word, a
// run whose gate cannot settle stays recovering with the reason logged, and
// the next round after the gate settled fails the run.
TEST_F(OrchestrationLifecycleBridgeTest, TheWatchdogEndsARunWhoseDurationRanOut) {
  start_run("run-6");
  ok("orchestration_transition_run", R"({"input":{"runId":"run-6","status":"running"}})");
  // Sets the limit in both the budget column and the plan, and fixes the start time so that the
  // outcome depends on the manual clock alone.
  sql("UPDATE orchestration_runs SET budget_json = json_set(budget_json, '$.maxDurationMs', 1000), plan_json = "
      "json_set(plan_json, '$.budget.maxDurationMs', 1000), started_at = 1000 WHERE id = 'run-6'");
  // A start at 1000 ms with a limit of 1000 ms gives a deadline at 2000 ms; a clock at 5000 ms is
  // well past it.
  time::ManualClock clock(time::from_unix_millis(5000));
  orchestration::DurationScanWarnings warnings;
  // Runs one round to its end before returning, so the status and the logs can be read straight
  // afterwards. The watchdog task itself is not started here.
  const auto round = [&] {
    orchestration::RunLifecycleContext context{*app_.state().try_get<sessions::SessionCore>(), *lifecycle_, *gates_,
                                               app_};
    qz::testing::block_on(runtime_->executor(), orchestration::run_budget_watchdog_round(context, warnings, clock));
  };
  log::testing::CaptureLogs logs(log::Level::kError);

  {
    // Occupies the run's transition slot as a user's call would. The inner scope ends the hold
    // before the next round.
    auto busy = lifecycle_->begin_transition("run-6");
    ASSERT_TRUE(busy.has_value()) << busy.error();
    round();
  }
  EXPECT_TRUE(logs.messages().empty()) << ::testing::PrintToString(logs.messages());
  EXPECT_EQ(stored_run("run-6", "status"), R"("running")");

  const auto gate = stuck_gate("gate-6", "run-6");
  // The slot is free now, so this round starts the ending and parks the run behind the gate.
  round();
  EXPECT_EQ(stored_run("run-6", "status"), R"("recovering")") << ::testing::PrintToString(logs.messages());
  EXPECT_TRUE(logs.contains(log::Level::kError,
                            "[orchestration watchdog] failed to terminalize expired run run-6: Run run-6 remains "
                            "recovering and retains its project lease because budget cleanup failed: command gates: "));

  ASSERT_TRUE(gate->retire().has_value());
  // Finds the run in `recovering`, so a round has to pick up parked runs as well as running ones.
  round();
  EXPECT_EQ(stored_run("run-6", "status"), R"("failed")");
  const auto events = take_events();
  EXPECT_NE(std::find(events.begin(), events.end(), "run.status_changed recovering>failed"), events.end());
}

// A run under a duration limit but without a durable start has no deadline
// to wait for: each round hands it to the terminalization, which refuses,
// and the refusal is logged. A run whose plan cannot be read is skipped,
// and the run beside them that ran out is failed all the same.
TEST_F(OrchestrationLifecycleBridgeTest, TheWatchdogLogsEachRefusedRunAndEndsTheOthers) {
  for (const char* id : {"run-10", "run-11", "run-12"}) {
    start_run(id);
    ok("orchestration_transition_run", R"({"input":{"runId":")" + std::string(id) + R"(","status":"running"}})");
  }
  // A limit without a start time: no deadline can be worked out.
  duration_budget("run-10", 1000, ", started_at = NULL");
  // Start 1000 plus limit 1000 gives a deadline at 2000, already past at the clock's 5000.
  duration_budget("run-11", 1000, ", started_at = 1000");
  // This assigns `plan_json` twice in one UPDATE. SQLite uses the rightmost assignment, so the
  // plan gets the changed schema version and not the limit, while `budget_json` still carries the
  // limit.
  duration_budget("run-12", 1000, ", plan_json = json_set(plan_json, '$.schemaVersion', 7)");
  time::ManualClock clock(time::from_unix_millis(5000));
  orchestration::DurationScanWarnings warnings;
  log::testing::CaptureLogs logs(log::Level::kWarn);
  // Written out in full because the count below compares whole messages, not fragments.
  const std::string refused =
      "[orchestration watchdog] failed to terminalize expired run run-10: Database error: Invalid orchestration "
      "request: V2 duration exhaustion requires a durable run start time";
  // Both rounds share one `warnings` object, as successive rounds of a single watchdog would.
  for (int round = 0; round < 2; ++round) {
    orchestration::RunLifecycleContext context{*app_.state().try_get<sessions::SessionCore>(), *lifecycle_, *gates_,
                                               app_};
    qz::testing::block_on(runtime_->executor(), orchestration::run_budget_watchdog_round(context, warnings, clock));
  }
  const auto messages = logs.messages();
  // Once per round: the refusal is logged again each time and not held back after the first.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), refused), 2) << ::testing::PrintToString(messages);
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[orchestration watchdog] duration scan skips run run-12: "));
  EXPECT_EQ(stored_run("run-10", "status"), R"("running")");
  // The expired run is failed although one neighbour is refused and the other is skipped in the
  // same scan.
  EXPECT_EQ(stored_run("run-11", "status"), R"("failed")");
  EXPECT_EQ(stored_run("run-12", "status"), R"("running")");
}

// With no run under a duration budget the watchdog arms no timer and runs
// no round until a run enters `running`; it then ticks until the expired run
// is failed, and sleeps again. Four rounds a second would show as rounds
// counted while nothing happened.
TEST_F(OrchestrationLifecycleBridgeTest, TheWatchdogTicksOnlyWhileARunWithADurationBudgetIsLive) {
  auto& watch = lifecycle_->budget_watch();
  start_watchdog();
  // One round takes place at start even with nothing to watch; after it no timer is armed.
  ASSERT_TRUE(eventually([&] { return watch.rounds() >= 1; }));
  EXPECT_FALSE(watch.armed());
  start_run("run-8");
  // The run is still `queued` here, so its budget alone must not arm the timer.
  duration_budget("run-8", 1000);
  // At four rounds a second, 800 ms would leave room for three ticks, at 250, 500 and 750 ms, so a
  // running timer would show in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(watch.rounds(), 1u) << "a round ran with no run to watch";

  // Entering `running` is what wakes the sleeping watchdog. Real time passes from here, so with a
  // limit of 1000 ms the run fails only after about a second.
  ok("orchestration_transition_run", R"({"input":{"runId":"run-8","status":"running"}})");
  EXPECT_TRUE(eventually([&] { return watch.armed(); }));
  ASSERT_TRUE(eventually([&] { return stored_run("run-8", "status") == R"("failed")"; }));
  // The row can read failed before the watchdog has gone back to sleep. Waiting for the timer to
  // be disarmed keeps a last round from slipping in after the count is taken.
  ASSERT_TRUE(eventually([&] { return !watch.armed(); }));
  const auto settled = watch.rounds();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(watch.rounds(), settled) << "the watchdog went on ticking after the run ended";
}

// A run a stopped instance left running past its deadline is found by the
// watchdog's first round, with nobody waking it, and failed; the round after
// finds nothing left to watch and the watchdog sleeps.
TEST_F(OrchestrationLifecycleBridgeTest, TheWatchdogEndsAnExpiredRunItFindsAtStart) {
  start_run("run-9");
  ok("orchestration_transition_run", R"({"input":{"runId":"run-9","status":"running"}})");
  // The real clock applies here, and a start of 1000 ms after the Unix epoch puts the deadline far
  // in the past. It is set before the task starts, so the first round already finds it.
  duration_budget("run-9", 1000, ", started_at = 1000");
  start_watchdog();
  ASSERT_TRUE(eventually([&] { return stored_run("run-9", "status") == R"("failed")"; }));
  const auto& watch = lifecycle_->budget_watch();
  EXPECT_TRUE(eventually([&] { return watch.rounds() >= 2 && !watch.armed(); }));
}

// At start-up the executions a stopped instance left reserved are failed
// once the receipts prove their processes gone (a review's missing snapshot
// only prunes); one whose proof names a reason stays reserved, untouched.
TEST_F(OrchestrationLifecycleBridgeTest, StartUpClosesOutInterruptedExecutionsOnlyAfterTheAbsenceProof) {
  ScopedTempDir temp;
  // Declared after `temp`, so it is destroyed before the directory it points to.
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  start_run("run-7");
  const std::string review_session = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  // Leaves three reservations behind: commands x-7 and x-8, and the private review rv-7 with its
  // managed session. No process is started for any of them.
  sql("INSERT INTO orchestration_approvals (id, run_id, kind, prompt, status, requested_at) VALUES ('grant-7', "
      "'run-7', 'command', 'p', 'approved', 1), ('grant-8', 'run-7', 'command', 'p', 'approved', 1); "
      "INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
      "binding_key, execution_id, status, created_at) VALUES ('h7', 'grant-7', 'run-7', 'build', 1, 'b', 'x-7', "
      "'reserved', 1), ('h8', 'grant-8', 'run-7', 'build', 1, 'b2', 'x-8', 'reserved', 2); "
      "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) VALUES "
      "('" + review_session + "', 'run-7', 'build', 1, 'private_review', 1); "
      "INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
      "source_sha, target_sha, target_branch, status, created_at) VALUES ('rv-7', 'run-7', 'build', 1, 'review', '" +
      review_session + "', 's', 't', 'main', 'reserved', 1)");

  auto checks = orchestration::default_interrupted_execution_checks();
  // Copies the real check before the member is replaced, so that the wrapper can pass the other
  // ids on to it instead of calling itself.
  auto receipts = checks.command_gate_absent;
  checks.command_gate_absent = [receipts](const std::string& id) -> Result<void, std::string> {
    // Makes the proof fail for x-8 alone; this text comes back in the log after "because".
    if (id == "x-8") return fail(std::string("its helper is still alive"));
    return receipts(id);
  };
  log::testing::CaptureLogs logs(log::Level::kWarn);
  qz::testing::block_on(runtime_->executor(),
                        orchestration::close_interrupted_orchestration_executions(
                            *state_->database, state_->worktree_lifecycle_gate, *lifecycle_, checks));

  // The command counted is x-7 and the review is rv-7; the one retained below is x-8.
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "[startup] Recovered 1 interrupted orchestration command(s) and 1 private review(s) after "
                            "exact PID absence proof"));
  EXPECT_TRUE(logs.contains(
      log::Level::kWarn,
      "[startup] Retained 1 orchestration command(s) and 0 private review(s) without a conclusive recovery proof"));
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "[startup] Orchestration recovery: command execution x-8 retained without mutation because "
                            "its helper is still alive"));
  const auto column = [&](const std::string& query) {
    std::string out;
    auto read = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY(auto v, storage::with_context(c.query_value<std::string>(query), ""));
      // An empty result becomes the text `NULL`, so a mismatch shows up readably in the
      // comparison.
      out = v.value_or("NULL");
      return {};
    });
    EXPECT_TRUE(read.has_value());
    return out;
  };
  // The rows are sorted in the subquery to give `group_concat` a stable order to join them in.
  EXPECT_EQ(column("SELECT group_concat(execution_id || ':' || status, ' ') FROM (SELECT * FROM "
                   "orchestration_command_executions ORDER BY execution_id)"),
            "x-7:failed x-8:reserved");
  // A closed review is marked failed with the cause in its row, so the restart can be told from a
  // failed review.
  EXPECT_EQ(column("SELECT status || ':' || error_message FROM orchestration_review_executions"),
            "failed:private review was interrupted by an application restart after its exact provider process was "
            "proven absent");
}

// An interrupted merge is replayed before a resume; one that cannot be
// finished keeps the run paused.
TEST_F(OrchestrationLifecycleBridgeTest, AResumeStopsAtAPendingMergeItCannotFinish) {
  start_run("run-5");
  ok("orchestration_pause_run", R"({"runId":"run-5"})");
  // A merge recorded as intended but not finished. Its shas `s` and `t` agree with no proof for
  // the build step, so replaying it is refused.
  sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
      "target_branch, source_sha, target_sha, status, created_at) VALUES ('k1', 'run-5', 'build', 1, 'src', 'main', "
      "'s', 't', 'intent', 1)");
  take_events();
  const auto reply = refused("orchestration_resume_run", R"({"runId":"run-5"})");
  // The intent's reconciliation names the stale fence, with the saga's
  // refusal as the detail.
  EXPECT_EQ(reply, R"x("Run run-5 remains paused for merge recovery: The orchestration merge fence is stale. )x"
                   R"x(Refresh the run before integrating. (Database error: Invalid orchestration request: merge )x"
                   R"x(proof does not match durable intent for step build attempt 1)")x");
  EXPECT_EQ(stored_run("run-5", "status"), R"("paused")");
  // The merge is dealt with before the status changes, so there is no move to `queued` that would
  // have to be undone.
  EXPECT_TRUE(take_events().empty());
}

// A session a stopped instance left open is closed and settled before the
// cancelled run lets go of its lease.
TEST_F(OrchestrationLifecycleBridgeTest, ACancelClosesOutASessionAStoppedInstanceLeftOpen) {
  start_run("run-6");
  const std::string session = "44444444-4444-4444-8444-444444444444";
  // Unlike the session of run-8, this one has no process and no receipt, so nothing stands against
  // settling it.
  sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) VALUES "
      "('" +
      session + "', 'run-6', 'build', 1, 'agent_turn', 1)");
  sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('" + session +
      "', 'n', '/p', 'open', 'now')");
  EXPECT_EQ(status_of(ok("orchestration_cancel_run", R"({"runId":"run-6"})")), R"("cancelled")");
  // The queries below have no WHERE clause and rely on each table holding just the row inserted
  // above.
  auto read = [&](const std::string& query) {
    std::string out;
    auto done = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY(auto v, storage::with_context(c.query_value<std::string>(query), ""));
      out = v.value_or("NULL");
      return {};
    });
    EXPECT_TRUE(done.has_value());
    return out;
  };
  // Both records are brought up to date: the session itself is closed, and its managed entry gets
  // a settlement time.
  EXPECT_EQ(read("SELECT status FROM sessions"), "closed");
  EXPECT_EQ(read("SELECT settled_at IS NOT NULL FROM orchestration_managed_sessions"), "1");
}

TEST_F(OrchestrationLifecycleBridgeTest, ARunBusyWithAnotherTransitionIsRefusedAtOnce) {
  start_run("run-3");
  // Holds the transition slot of run-3 from the test while the bridge is called.
  auto busy = lifecycle_->begin_transition("run-3");
  ASSERT_TRUE(busy.has_value());
  // The id is sent with a leading space and the refusal names `run-3`, so the slot is looked up
  // under the trimmed id.
  EXPECT_EQ(refused("orchestration_pause_run", R"({"runId":" run-3"})"),
            R"("An orchestration lifecycle transition is already in progress for run run-3")");
  // Once the slot is released the pause goes through, so the refusal left nothing behind that
  // blocks the run.
  busy->release();
  EXPECT_EQ(status_of(ok("orchestration_pause_run", R"({"runId":"run-3"})")), R"("paused")");
}

}  // namespace
}  // namespace qz::testing
