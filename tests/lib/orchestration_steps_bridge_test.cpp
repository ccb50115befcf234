// A run's step commands called through the bridge against a real main
// database, with the managed-session registry the application installs:
// the run listing, a step's start with its durable session binding, its
// transitions and completions with the events each emits, the writer merge
// on a real repository with the completion of an interrupted intent, and
// the two recoveries.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/registry_cancellation.hpp"
#include "orchestration/managed/turn_state.hpp"
#include "orchestration/orchestration_service.hpp"
#include "orchestration_run_seed.hpp"
#include "sessions/session_core.hpp"
#include "storage/query/query.hpp"
#include "support/git_repo.hpp"

namespace qz::testing {
namespace {

// Drives a run's steps through the bridge and checks the reply, the stored rows and the emitted
// events after each command. A test seeds a run, either the golden plan through the start command
// or a small plan by SQL, and adds the durable facts a command is meant to rely on: a live
// registry entry, a session row, an attestation, an approval or a command execution. It then sends
// the request, often with values that contradict those facts, and expects the stored ones to win.
// Events gather in heard_ from SetUp on and are drained by take_events, so a test calls it once
// after seeding to drop the start's own events. The merge tests extend the same fixture with a
// real git repository.
constexpr const char* kStepSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Prefix of the refusals that come back as an invalid orchestration request. Other expected texts
// stand without it, so using it also pins where on the path a request was turned down.
constexpr const char* kStepRefused = "Database error: Invalid orchestration request: ";

// Commands and tests share the same registries, so a test can hold a fence, lock a turn or change
// an entry that the next command will meet.
class OrchestrationStepsBridgeTest : public MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(gates_);
    app_.state().manage(lifecycle_);
    app_.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state_->database, state_->worktree_lifecycle_gate));
    // Needs the SessionCore already in the application state, and has to run before the registry
    // is read back from state_ just below.
    orchestration::managed::install_managed_sessions(*app_.state().try_get<sessions::SessionCore>(), *lifecycle_);
    registry_ =
        std::dynamic_pointer_cast<orchestration::managed::ManagedSessionRegistry>(state_->orchestration_sessions);
    ASSERT_NE(registry_, nullptr);
    // The lock is needed because some tests issue a command from a second thread, so payloads may
    // arrive while the test thread is running.
    subscription_ = app_.listen("orchestration-run-event", [this](const std::string& payload) {
      std::lock_guard lock(heard_mutex_);
      heard_.push_back(payload);
    });
  }

  // Returns the body even when the status is wrong, so a failure shows up here first and may be
  // followed by a second one in the caller's comparison.
  std::string ok(const std::string& name, const std::string& body) {
    const auto reply = call(name, body);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    return reply.body;
  }
  // The rejection's text (a JSON string) or record.
  std::string refused(const std::string& name, const std::string& body) {
    // A rejection that is a JSON string is unwrapped and compares as plain text. A record, such as
    // the stalePreview rejection of the merge commands, is returned as its JSON text.
    const auto reply = call(name, body);
    EXPECT_NE(reply.status, 200) << name << ": " << reply.body;
    const auto parsed = json::parse(reply.body);
    if (parsed.has_value() && parsed->is_string()) return *parsed->as_string();
    return reply.body;
  }
  // The record must parse and must have the key, as neither is checked before the dereference. The
  // result is JSON text: a string keeps its quotes and a number reads like 0.25.
  static std::string field(const std::string& record, const char* key) {
    return json::encode_text(*json::parse(record)->find(key));
  }

  // On failure the statement is printed along with the error. The ASSERT returns from this helper
  // only, not from the test.
  void sql(const std::string& statement) {
    auto done = state_->database->with_connection(
        [&](storage::Connection& c) -> Result<void> { return storage::with_context(c.execute_batch(statement), ""); });
    ASSERT_TRUE(done.has_value()) << done.error().display() << " in " << statement;
  }
  // A query without a value gives "NULL". A failed query gives "?" and is also reported here,
  // together with its text.
  std::string text(const std::string& query) {
    auto value = state_->database->with_connection([&](storage::Connection& c) -> Result<std::string> {
      QZ_TRY(auto v, storage::with_context(c.query_value<std::string>(query), ""));
      return v.value_or("NULL");
    });
    EXPECT_TRUE(value.has_value()) << query;
    return value.value_or("?");
  }

  // The golden version 2 run (a writer "build", then the gates "test" and
  // "review", then "approve"), running.
  void start_running_run(const std::string& id) {
    // Each id gets its own project folder, because a project with an unfinished run refuses a
    // second one. The two commands emit events, which callers drop with take_events when they
    // compare events later.
    const auto request = golden_run_request(*state_->database, root_.path() / ("project-" + id), id);
    ok("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}");
    ok("orchestration_transition_run", R"({"input":{"runId":")" + id + R"(","status":"running"}})");
  }
  // A run of a plan without a schema version, with its one step "a" pending.
  void seed_legacy_run(const std::string& id) {
    // Written by SQL, so no event is emitted, and the project path contains the id so that seeded
    // runs do not share a project.
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('" +
        id + "', '/p/" + id + "', '/p/" + id + "', 'o', '{\"nodes\":[{\"id\":\"a\",\"kind\":\"agent_task\"}]}', " +
        "'running', 1, 1)");
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
        "VALUES ('" +
        id + "-a', '" + id + "', 'a', 1, 'pending', 1, 1)");
  }
  // A live agent-turn entry of the owner whose frozen configuration is in
  // force, as a started managed session leaves it.
  orchestration::managed::EntryHandle live_session(const std::string& run, const std::string& step) {
    // Reserves in the registry alone; no marker row or session row is written. The session id is
    // fixed, so a test can hold one such entry at a time, and the owner is attempt 1.
    auto reserved =
        registry_->reserve(kStepSession, {run, step, 1}, agents::OrchestrationSessionPurpose::kAgentTurn, {});
    EXPECT_TRUE(reserved.has_value()) << reserved.error();
    // The two flags are what sets this entry apart from a bare reservation; clearing
    // policy_published alone makes a start refuse again.
    reserved->first->published = true;
    reserved->first->policy_published = true;
    return reserved->first;
  }

  // The durable workspace row of the session: a worktree of the run's
  // project on branch agent/build.
  std::filesystem::path seed_session_workspace(const std::string& run) {
    // The project path is read from the run's row, so the run has to exist before this is called.
    const std::string project = text("SELECT project_path FROM orchestration_runs WHERE id = '" + run + "'");
    const auto worktree = root_.path() / ("wt-" + run);
    // A plain directory is enough here: the path is recorded and compared, and no git command runs
    // in it.
    std::filesystem::create_directories(worktree);
    sql("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, branch) VALUES "
        "('" +
        std::string(kStepSession) + "', 'n', '" + project + "', 'open', 'now', 'worktree', '" + worktree.string() +
        "', 'agent/build')");
    return worktree;
  }

  // Run "r1" of one read-only agent task "t" whose attempt 1 runs in the
  // session, and the request completing it as the page would send it.
  void seed_read_only_task_run() {
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r1', '/p/r1', '/p/r1', 'o', '{\"schemaVersion\":2,\"nodes\":[{\"id\":\"t\",\"kind\":"
        "\"agent_task\",\"workspace\":{\"access\":\"read_only\"}}],\"definitionSnapshot\":{\"edges\":[]}}', "
        "'running', 1, 1)");
    // The attempt is already running and bound to the session, so the completion can be tested
    // without a start before it.
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, session_id, created_at, "
        "updated_at) VALUES ('t-1', 'r1', 't', 1, 'running', '" +
        std::string(kStepSession) + "', 1, 1)");
    sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('" + std::string(kStepSession) +
        "', 'n', '/p/r1', 'open', 'now')");
  }
  // Ends right after the attempt key, so a test appends the number and the closing braces, as in
  // complete + "1}}", or further fields after the number. The cost of 5 and the output differ from
  // what the attestation will say, which shows whose values were stored.
  const std::string complete = std::string(R"({"input":{"runId":"r1","stepId":"t","sessionId":")") + kStepSession +
                               R"(","costUsd":5,"output":{"said":"by the page"},"attempt":)";

  // The events heard since the last call, as "type" or "type from>to".
  std::vector<std::string> take_events() {
    // Reading and clearing happen under one lock, so an event is reported by exactly one call and
    // none is lost between the two steps.
    std::lock_guard lock(heard_mutex_);
    std::vector<std::string> lines;
    for (const auto& heard : heard_) {
      const auto event = json::parse(heard).value();
      std::string line = *event.find("eventType")->as_string();
      const auto* payload = event.find("payload");
      const auto* from = payload == nullptr ? nullptr : payload->find("from");
      const auto* to = payload == nullptr ? nullptr : payload->find("to");
      // The "from>to" part is added only when both are strings; an event without such a change,
      // like step.merge_completed, is listed by its type alone.
      if (from != nullptr && to != nullptr && from->is_string() && to->is_string()) {
        line += " " + *from->as_string() + ">" + *to->as_string();
      }
      lines.push_back(line);
    }
    heard_.clear();
    return lines;
  }

  std::shared_ptr<orchestration::CommandGateRegistry> gates_ = std::make_shared<orchestration::CommandGateRegistry>();
  std::shared_ptr<orchestration::RunLifecycleRegistry> lifecycle_ =
      std::make_shared<orchestration::RunLifecycleRegistry>();
  std::shared_ptr<orchestration::managed::ManagedSessionRegistry> registry_;
  std::mutex heard_mutex_;
  std::vector<std::string> heard_;
  // Declared last, so it is destroyed first, while the vector and the mutex that its callback uses
  // still exist.
  shell::EventSubscription subscription_;
};

// Covers the filters one at a time and in combination with the limit, using two runs whose order
// and status are set by hand.
TEST_F(OrchestrationStepsBridgeTest, ListRunsFiltersByProjectAndStatusNewestFirstWithinTheLimit) {
  start_running_run("run-a");
  start_running_run("run-b");
  // Both runs may start within the same moment, so their creation times are set to 5 and 9; run-b
  // is then clearly the newer one.
  sql("UPDATE orchestration_runs SET created_at = 5 WHERE id = 'run-a'");
  sql("UPDATE orchestration_runs SET created_at = 9, status = 'paused' WHERE id = 'run-b'");
  // Keeps the order of the reply, so the comparisons below check the sorting as well as the
  // selection.
  auto ids = [](const std::string& runs) {
    std::vector<std::string> out;
    const auto parsed = json::parse(runs).value();
    for (const auto& run : *parsed.as_array()) out.push_back(*run.find("id")->as_string());
    return out;
  };

  EXPECT_EQ(ids(ok("orchestration_list_runs", "{}")), (std::vector<std::string>{"run-b", "run-a"}));
  // A null status means no filter, and a limit of 0 still yields one run: the limit is raised to
  // at least 1.
  EXPECT_EQ(ids(ok("orchestration_list_runs", R"({"status":null,"limit":0})")), std::vector<std::string>{"run-b"});
  EXPECT_EQ(ids(ok("orchestration_list_runs", R"({"status":"running"})")), std::vector<std::string>{"run-a"});
  const std::string project = (root_.path() / "project-run-b").string();
  // The blanks around the path are trimmed before it is compared.
  EXPECT_EQ(ids(ok("orchestration_list_runs", R"({"projectPath":" )" + project + R"( "})")),
            std::vector<std::string>{"run-b"});
  // An empty path is still a filter and matches no run; only leaving the key out lists all
  // projects.
  EXPECT_TRUE(ids(ok("orchestration_list_runs", R"({"projectPath":""})")).empty());
  // Arguments are decoded in order: the status is reported, not the limit.
  EXPECT_TRUE(refused("orchestration_list_runs", R"({"status":"sleeping","limit":"x"})")
                  .starts_with("invalid args `status` for command `orchestration_list_runs`: "));
}

// Walks one step of a run without a schema version through its states, with the request itself
// supplying the result.
TEST_F(OrchestrationStepsBridgeTest, AnOlderRunsStepMovesReadyRunningSucceededWithItsEventsInOrder) {
  seed_legacy_run("old");
  // The body stops inside the status value, so each call adds the status, its closing quote,
  // further fields if wanted, and the braces.
  const std::string step = R"({"input":{"runId":"old","stepId":"a","status":")";
  EXPECT_EQ(refused("orchestration_try_start_step", step + R"(running"}})"),
            "orchestration_try_start_step requires a frozen V2 run");
  EXPECT_EQ(field(ok("orchestration_transition_step", step + R"(ready"}})"), "status"), R"("ready")");
  EXPECT_EQ(field(ok("orchestration_transition_step", step + R"(running"}})"), "status"), R"("running")");
  // On this older kind of run the output and the cost are taken from the request. A run of schema
  // version 2 refuses a success declared this way.
  const auto done = ok("orchestration_transition_step", step + R"(succeeded","output":{"ok":true},"costUsd":0.25}})");
  EXPECT_EQ(field(done, "status"), R"("succeeded")");
  EXPECT_EQ(field(done, "costUsd"), "0.25");
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{"step.status_changed pending>ready", "step.status_changed ready>running",
                                      "step.status_changed running>succeeded"}));
  // A succeeded step is final. The refusal names both states and, as the next check shows, emits
  // nothing.
  EXPECT_EQ(refused("orchestration_transition_step", step + R"(running"}})"),
            std::string(kStepRefused) + "step status cannot transition from succeeded to running");
  EXPECT_TRUE(take_events().empty());
}

// An agent step never dispatched to its provider is ended from the backend's
// own record of that, in the status asked for; one that runs without any
// durable terminal is not.
TEST_F(OrchestrationStepsBridgeTest, AnUndispatchedAgentStepEndsWithoutEvidenceButARunningOneDoesNot) {
  start_running_run("run-1");
  take_events();
  // The step is still pending, so it cannot have incurred provider usage, and the backend can end
  // it without a terminal from a session.
  const auto ended = ok("orchestration_transition_step",
                        R"({"input":{"runId":"run-1","stepId":"build","status":"cancelled","attempt":1}})");
  EXPECT_EQ(field(ended, "status"), R"("cancelled")");
  EXPECT_EQ(field(ended, "errorMessage"), R"("Backend recovery terminalized an agent attempt before provider dispatch")");
  EXPECT_EQ(take_events(), (std::vector<std::string>{"step.status_changed pending>cancelled"}));
  // The trigger is in the stored payload, not in the lines of take_events, so the newest event by
  // seq is read from the log.
  EXPECT_EQ(text("SELECT json_extract(payload_json, '$.trigger') FROM orchestration_events WHERE run_id = 'run-1' "
                 "ORDER BY seq DESC LIMIT 1"),
            "step.backend_pre_dispatch_terminalized");

  // Setting the status by hand leaves a running step with no recorded end, so there is nothing the
  // requested failure could rest on.
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE run_id = 'run-1' AND node_id = 'test'");
  EXPECT_EQ(refused("orchestration_transition_step",
                    R"({"input":{"runId":"run-1","stepId":"test","status":"failed","attempt":1}})"),
            std::string(kStepRefused) +
                "V2 terminal proof unavailable for test attempt 1; retry is unsafe until native accounting is durable");
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts WHERE run_id = 'run-1' AND node_id = 'test'"),
            "running");
}

// Effects of the run in flight (a gate's shared hold on the fence) delay
// every transition of its steps but a start.
TEST_F(OrchestrationStepsBridgeTest, AnEffectInFlightDelaysEveryTransitionButAStart) {
  seed_legacy_run("old");
  // The fence belongs to the run id, so holding it here stands for a gate of run "old" that is
  // still at work.
  auto fence = lifecycle_->effect_fence("old");
  ASSERT_TRUE(fence.has_value());
  auto gate = (*fence)->try_hold_shared();
  ASSERT_TRUE(gate.has_value());
  const std::string step = R"({"input":{"runId":"old","stepId":"a","status":")";
  // The move to running goes through while the shared hold is in place; the same request with
  // another status would wait.
  EXPECT_EQ(field(ok("orchestration_transition_step", step + R"(running"}})"), "status"), R"("running")");
  // Sent from its own thread because the call blocks until the hold is released, which this thread
  // does further down.
  auto verifying =
      std::async(std::launch::async, [&] { return ok("orchestration_transition_step", step + R"(verifying"}})"); });
  // The timeout shows that the call is still waiting after 300 ms, and the row read next shows
  // that it has not written its change ahead of the wait.
  EXPECT_EQ(verifying.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts"), "running");
  // The release must come before get(), which would otherwise wait for a call that is itself
  // waiting for this hold.
  gate->release();
  EXPECT_EQ(field(verifying.get(), "status"), R"("verifying")");
}

// The start binds the attempt to its session's durable workspace, whatever
// the interface sent; every refusal leaves the step and the log as they were.
TEST_F(OrchestrationStepsBridgeTest, TryStartBindsTheDurableSessionWorkspaceAndRefusesWhatCannotStart) {
  start_running_run("run-1");
  take_events();
  // The object is left open after the status so that cases can append fields. It ends with
  // "running" in quotes, nine characters that are cut off again further down.
  const std::string build = R"({"input":{"runId":"run-1","stepId":"build","status":"running")";
  const std::string session = std::string(R"(,"attempt":1,"sessionId":")") + kStepSession + R"(")";
  struct Refusal {
    std::string body;
    std::string text;
  };
  // No session is reserved yet, so these refusals come from the request, the run or the plan, and
  // the last one reaches the ownership check. The session id with a trailing blank is refused, not
  // trimmed.
  const std::vector<Refusal> before_the_session = {
      {R"({"input":{"runId":"run-1","stepId":"build","status":"ready"}})",
       "orchestration_try_start_step requires status=running"},
      {R"({"input":{"runId":"nope","stepId":"build","status":"running"}})",
       std::string(kStepRefused) + "run nope does not exist"},
      {R"({"input":{"runId":"run-1","stepId":"ghost","status":"running"}})", "Frozen plan has no node ghost"},
      {R"({"input":{"runId":"run-1","stepId":"test","status":"running","branch":"b"}})",
       "V2 running transition for command_gate cannot carry a session or workspace binding"},
      {build + "}}", "V2 agent session binding requires a positive explicit attempt"},
      {build + R"(,"attempt":0}})", "V2 agent session binding requires a positive explicit attempt"},
      {build + R"(,"attempt":1}})", "V2 agent session binding requires sessionId"},
      {build + R"(,"attempt":1,"sessionId":")" + kStepSession + R"( "}})",
       "V2 agent sessionId must be a non-empty canonical identifier"},
      {build + session + "}}", std::string("Session ") + kStepSession + " is not owned by the orchestrator"},
  };
  for (const auto& [body, text] : before_the_session) EXPECT_EQ(refused("orchestration_try_start_step", body), text);
  // Only the integer 2 is accepted as the version. The number 3, the string "2" and the decimal
  // 2.0 are refused, and the message shows the value as JSON, so the string keeps its quotes.
  for (const std::string schema : {"3", R"("2")", "2.0"}) {
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('odd', '/p', '/p', 'o', '{\"schemaVersion\":" +
        schema + "}', 'running', 1, 1)");
    EXPECT_EQ(refused("orchestration_try_start_step", R"({"input":{"runId":"odd","stepId":"a","status":"running"}})"),
              "Unsupported frozen orchestration schemaVersion " + json::to_string(*json::parse(schema)));
    // Removed at the end of each pass, so the next one can insert the same id with another
    // version.
    sql("DELETE FROM orchestration_runs WHERE id = 'odd'");
  }

  auto entry = live_session("run-1", "build");
  // The conditions are now met one after the other: the entry is live but its configuration is not
  // in force, then it is in force but the session has no workspace row.
  entry->policy_published = false;
  EXPECT_EQ(refused("orchestration_try_start_step", build + session + "}}"),
            std::string("Session ") + kStepSession + " has not completed its frozen provider configuration");
  entry->policy_published = true;
  EXPECT_EQ(refused("orchestration_try_start_step", build + session + "}}"),
            std::string("Session ") + kStepSession + " has no durable workspace identity");
  const auto worktree = seed_session_workspace("run-1");
  // A cost of 0 is refused as well: the presence of the field counts, not its value.
  EXPECT_EQ(refused("orchestration_transition_step",
                    R"({"input":{"runId":"run-1","stepId":"review","status":"waiting_approval","costUsd":0}})"),
            "V2 waiting_approval transitions cannot carry renderer result or usage metadata");
  EXPECT_TRUE(take_events().empty());
  // After all the refusals the step is still at its starting status, so none of them left a
  // partial start behind.
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts WHERE node_id = 'build'"), "pending");

  // The path and the branch sent here are wrong on purpose; the reply must carry those of the
  // session's row instead.
  const auto started =
      ok("orchestration_try_start_step", build + session + R"(,"worktreePath":"/elsewhere","branch":"mine"}})");
  // The reply wraps the step in a record with an outcome, because a start may also be deferred,
  // which is not an error.
  EXPECT_EQ(field(started, "outcome"), R"("started")");
  const auto step = json::encode_text(*json::parse(started)->find("step"));
  EXPECT_EQ(field(step, "status"), R"("running")");
  EXPECT_EQ(field(step, "sessionId"), json::encode_text(json::Value(std::string(kStepSession))));
  EXPECT_EQ(field(step, "worktreePath"), json::encode_text(json::Value(worktree.string())));
  EXPECT_EQ(field(step, "branch"), R"("agent/build")");
  EXPECT_EQ(take_events(), std::vector<std::string>{"step.status_changed pending>running"});

  // A negative end names the exact latest attempt; success is never the
  // interface's to declare on this run.
  EXPECT_EQ(refused("orchestration_transition_step", build.substr(0, build.size() - 9) + R"("cancelled"}})"),
            "V2 negative terminal resolution requires a positive explicit attempt");
  EXPECT_EQ(
      refused("orchestration_transition_step", build.substr(0, build.size() - 9) + R"("cancelled","attempt":2}})"),
      "V2 terminal attempt 2 is stale for build; latest attempt is 1");
  // The attempt is right this time, so the refusal is about the success itself, which needs an
  // authority created by the backend.
  EXPECT_EQ(
      refused("orchestration_transition_step", build.substr(0, build.size() - 9) + R"("succeeded","attempt":1}})"),
      "Database error: Apply V2 terminal step transition failed: backend completion authority was not minted");
  EXPECT_TRUE(take_events().empty());
}

// Room the budget would have once another active attempt settles defers
// the start instead of refusing it.
TEST_F(OrchestrationStepsBridgeTest, ABudgetHeldByAnotherActiveAttemptDefersTheStart) {
  start_running_run("run-1");
  live_session("run-1", "build");
  seed_session_workspace("run-1");
  // The two amounts differ in kind: 0.45 is a known cost already spent, while the 0.1 on the
  // running step is a reservation that can still be given back.
  sql("UPDATE orchestration_step_attempts SET cost_usd = 0.45, cost_usd_known = 1 WHERE node_id = 'approve'");
  sql("UPDATE orchestration_step_attempts SET status = 'running', reserved_cost_usd = 0.1 WHERE node_id = 'test'");
  take_events();
  const std::string build =
      std::string(R"({"input":{"runId":"run-1","stepId":"build","status":"running","attempt":1,)") +
      R"("sessionId":")" + kStepSession + R"("}})";

  // The deferral is a successful reply that names the reason, the attempt and the kind of budget,
  // so a caller can tell it from a refusal and try again.
  EXPECT_EQ(ok("orchestration_try_start_step", build),
            R"({"outcome":"deferred","backpressure":{"code":"active_budget_reservations","runId":"run-1",)"
            R"("stepId":"build","attempt":1,"budgetKind":"cost"}})");
  // Deferring changes nothing: the step is still pending and no event goes out.
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts WHERE node_id = 'build'"), "pending");
  EXPECT_TRUE(take_events().empty());

  // Clearing the reservation is the only change between the two calls. The 0.45 stays spent, so
  // the identical request now starts because the 0.1 is free again.
  sql("UPDATE orchestration_step_attempts SET reserved_cost_usd = 0 WHERE node_id = 'test'");
  EXPECT_EQ(field(ok("orchestration_try_start_step", build), "outcome"), R"("started")");
  EXPECT_EQ(take_events(), std::vector<std::string>{"step.status_changed pending>running"});
}

// Completes an approval step from its approved row, after showing that a wrong status, a wrong
// kind of step and a wrong attempt are each turned down.
TEST_F(OrchestrationStepsBridgeTest, AProvenGateCompletesOnItsDurableProofOnce) {
  start_running_run("run-1");
  // The steps ahead of the approval are marked succeeded by hand, so that only its own proof
  // decides the outcome.
  sql("UPDATE orchestration_step_attempts SET status = 'succeeded' WHERE node_id IN ('build', 'test', 'review')");
  sql("UPDATE orchestration_step_attempts SET status = 'waiting_approval' WHERE node_id = 'approve'");
  // This row is the proof: it names the run, the step and attempt 1, and its status is approved.
  sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, prompt, status, "
      "requested_at) VALUES ('ok', 'run-1', 'approve', 1, 'step', 'approve', 'Merge it?', 'approved', 3)");
  take_events();
  const std::string approve = R"({"input":{"runId":"run-1","stepId":"approve","attempt":1,"status":")";

  EXPECT_EQ(refused("orchestration_complete_proven_step", approve + R"(failed"}})"),
            std::string(kStepRefused) + "backend V2 completion requires succeeded status");
  // The writer is refused although its row already says succeeded, because a writer's success
  // belongs to the merge.
  EXPECT_EQ(refused("orchestration_complete_proven_step",
                    R"({"input":{"runId":"run-1","stepId":"build","attempt":1,"status":"succeeded"}})"),
            std::string(kStepRefused) + "V2 writer build may succeed only inside the backend merge fence");
  EXPECT_EQ(refused("orchestration_complete_proven_step",
                    R"({"input":{"runId":"run-1","stepId":"approve","attempt":2,"status":"succeeded"}})"),
            std::string(kStepRefused) + "backend V2 completion attempt is stale for approve");
  EXPECT_TRUE(take_events().empty());

  EXPECT_EQ(field(ok("orchestration_complete_proven_step", approve + R"(succeeded"}})"), "status"), R"("succeeded")");
  const auto events = take_events();
  ASSERT_FALSE(events.empty());
  // Only the last event is fixed, so the completion may record others ahead of the status change.
  EXPECT_EQ(events.back(), "step.status_changed waiting_approval>succeeded");
  // Asked again, the command answers the finished step and emits nothing, so a repeated request
  // does no harm.
  EXPECT_EQ(field(ok("orchestration_complete_proven_step", approve + R"(succeeded"}})"), "status"), R"("succeeded")");
  EXPECT_TRUE(take_events().empty());
}

// A read-only agent task completes from its session's attested terminal
// alone, once; the replay needs the session no more.
TEST_F(OrchestrationStepsBridgeTest, AnAgentTaskCompletesFromItsAttestationNotFromTheRequest) {
  seed_read_only_task_run();

  // The attempt is checked before the session: no entry exists yet, but the stale number is what
  // gets reported.
  EXPECT_EQ(refused("orchestration_complete_agent_task", complete + "2}}"),
            "Orchestration session attempt 2 is stale for step t; latest attempt is 1");
  EXPECT_EQ(refused("orchestration_complete_agent_task", complete + "1}}"),
            std::string("Session ") + kStepSession + " is not owned by the orchestrator");
  const auto entry = live_session("r1", "t");
  // The session is owned now, but its turn has not ended and no attestation is stored, so there is
  // nothing to complete from.
  EXPECT_EQ(refused("orchestration_complete_agent_task", complete + "1}}"),
            "The managed read-only agent terminal could not be bound to its V2 attempt");
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts"), "running");
  EXPECT_TRUE(take_events().empty());

  // The attested values, cost 2 and the summary "attested", differ from the request's cost 5 and
  // its output, so the checks below show which were used.
  sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
      "output_json, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES ('r1', 't', 1, '" +
      std::string(kStepSession) + "', 'succeeded', '{\"summary\":\"attested\"}', 2, 1, 3, 4, 1)");
  // A prompt being sent holds the turn lock: the completion waits for it
  // before it publishes anything.
  auto sending = entry->turn_lock->try_lock();
  // Holding the turn lock in this thread plays the part of a prompt that is being sent.
  ASSERT_TRUE(sending.has_value());
  auto waiting =
      std::async(std::launch::async, [&] { return ok("orchestration_complete_agent_task", complete + "1}}"); });
  // Still blocked after 300 ms, with the step unchanged in the database.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts"), "running");
  // Unlocked before get(), since the completion cannot finish while the lock is held.
  sending->unlock();
  const auto done = waiting.get();
  EXPECT_EQ(field(done, "status"), R"("succeeded")");
  // The cost comes back as a floating-point number, so the attested 2 is encoded as 2.0.
  EXPECT_EQ(field(done, "costUsd"), "2.0");
  EXPECT_EQ(field(done, "output"), R"({"summary":"attested"})");
  // The order is fixed: the completion is recorded first, then the change of status it causes.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"step.agent_completed", "step.status_changed running>succeeded"}));

  // Closed and gone from the registry, the session is no longer asked.
  registry_->retire_session_registry_entry(kStepSession);
  // The step has already succeeded, so the stored result is answered without looking for the
  // session, and no event is sent a second time.
  EXPECT_EQ(field(ok("orchestration_complete_agent_task", complete + "1}}"), "status"), R"("succeeded")");
  EXPECT_TRUE(take_events().empty());
}

// The token counts of an agent task's completion default to 0 when left
// out, but a null one is not a count: the record is refused before the
// command runs.
TEST_F(OrchestrationStepsBridgeTest, AnAgentTaskCompletionRefusesANullTokenCount) {
  seed_read_only_task_run();
  for (const char* key : {"inputTokens", "outputTokens"}) {
    // Names the key in a failure message, as both passes run the same lines.
    SCOPED_TRACE(key);
    EXPECT_TRUE(refused("orchestration_complete_agent_task", complete + "1,\"" + key + "\":null}}")
                    .starts_with("invalid args `input` for command `orchestration_complete_agent_task`: invalid type: "
                                 "null"));
  }
  // With a number in place of null the record decodes, and the command gets as far as the
  // ownership check, which fails because no session was reserved.
  EXPECT_EQ(refused("orchestration_complete_agent_task", complete + "1,\"inputTokens\":7}}"),
            std::string("Session ") + kStepSession + " is not owned by the orchestrator");
}

// A turn torn down before its provider's terminal cannot complete the task:
// its usage is settled durably (the store's record stays in the log, not
// emitted) and the publication's failure is the answer.
TEST_F(OrchestrationStepsBridgeTest, ATurnCancelledBeforeItsTerminalSettlesItsUsageAndIsNotCompleted) {
  seed_read_only_task_run();
  const auto entry = live_session("r1", "t");
  {
    // The guard lives only in this block, so the turn's state is unlocked again before the command
    // has to read it.
    auto turn = entry->turn_state.lock();
    ASSERT_TRUE(turn.has_value());
    (*turn)->turn_dispatched = true;
    // Recorded on a turn already marked as dispatched, so it counts as sent and then cut off, not
    // as one that never began.
    orchestration::managed::record_teardown_cancelled_terminal(**turn);
  }
  const std::string failure = refused("orchestration_complete_agent_task", complete + "1}}");
  EXPECT_NE(failure.find(orchestration::managed::kTeardownBeforeEnvelope), std::string::npos) << failure;
  // The final status is left open; the check only rules out that the cancelled turn counts as a
  // success.
  EXPECT_NE(text("SELECT status FROM orchestration_step_attempts"), "succeeded");
  // The run was seeded by SQL with an empty log, so an event found here was written by this
  // settlement. The next check shows that it was not emitted.
  EXPECT_NE(text("SELECT count(*) FROM orchestration_events WHERE run_id = 'r1'"), "0");
  EXPECT_TRUE(take_events().empty());
}

// Abandoning an agent step first publishes what its session's turn ended
// with, so the failure rests on the attested terminal.
TEST_F(OrchestrationStepsBridgeTest, AFailedAgentStepPublishesItsSessionsTerminalBeforeItIsResolved) {
  start_running_run("run-1");
  const auto entry = live_session("run-1", "build");
  seed_session_workspace("run-1");
  // A real start binds the attempt to the session, which the later failure needs to find the turn.
  ok("orchestration_try_start_step", std::string(R"({"input":{"runId":"run-1","stepId":"build","status":"running",)") +
                                         R"("attempt":1,"sessionId":")" + kStepSession + R"("}})");
  {
    auto turn = entry->turn_state.lock();
    ASSERT_TRUE(turn.has_value());
    (*turn)->turn_dispatched = true;
    (*turn)->input_tokens = 7;
    (*turn)->output_tokens = 8;
    (*turn)->cost_usd = 0.01;
    // The outcome is recorded on the turn after its tokens and cost are set, so they are all in
    // place when the terminal is published. No attestation row exists at this point.
    orchestration::managed::record_managed_terminal(**turn, orchestration::managed::TerminalOutcome::kFailed,
                                                    std::string("compile error"));
  }
  take_events();
  // The request carries its own output and a cost of 9, while the token count checked below can
  // only come from the turn.
  const auto failed =
      ok("orchestration_transition_step", R"({"input":{"runId":"run-1","stepId":"build","status":"failed","attempt":1,)"
                                          R"("output":{"from":"page"},"costUsd":9}})");
  EXPECT_EQ(field(failed, "status"), R"("failed")");
  // The transition has written the attestation itself, from the turn: outcome failed with 7 input
  // tokens.
  EXPECT_EQ(text("SELECT outcome || ' ' || input_tokens FROM orchestration_agent_terminal_attestations"), "failed 7");
  EXPECT_EQ(field(failed, "inputTokens"), "7");
  const auto events = take_events();
  ASSERT_FALSE(events.empty());
  // Publishing the terminal may add events of its own, so only the final one is compared.
  EXPECT_EQ(events.back(), "step.status_changed running>failed");
}

// A writer "w" merging agent/w into main on a real repository, its session
// closed with an attested terminal.
class OrchestrationMergeBridgeTest : public OrchestrationStepsBridgeTest {
 protected:
  // Leaves main and agent/w diverged: each has a commit the other lacks, so the merge cannot be a
  // fast-forward. The two commits touch different files and do not conflict.
  void SetUp() override {
    OrchestrationStepsBridgeTest::SetUp();
    repo_.commit_file("README", "base\n");
    repo_.git("checkout -q -b agent/w");
    repo_.commit_file("src/a", "writer change\n");
    repo_.git("checkout -q main");
    repo_.commit_file("main-only", "moved on\n");
    const std::string project = std::filesystem::canonical(repo_.path()).string();
    // The write scope names src/a, the one file the branch changes, so the scope does not stand in
    // the way of the merge.
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r1', '" +
        project + "', '" + project +
        R"(', 'o', '{"schemaVersion":2,"nodes":[{"id":"w","kind":"agent_task","workspace":{"access":"write",)"
        R"("writeScope":["src/a"]}}],"definitionSnapshot":{"edges":[]}}', 'running', 1, 1))");
    // The step starts out as merging, with its branch and session already bound, which is the
    // state a merge request expects.
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, branch, session_id, "
        "created_at, updated_at) VALUES ('w-1', 'r1', 'w', 1, 'merging', 'agent/w', 's-w', 1, 1)");
    sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s-w', 'n', '/p', 'closed', "
        "'now')");
    // The writer's attested usage is cost 0.25 with 3 input and 4 output tokens; later checks
    // compare against these numbers.
    sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
        "output_json, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES ('r1', 'w', 1, "
        "'s-w', 'succeeded', '{\"summary\":\"attested\"}', 0.25, 1, 3, 4, 1)");
  }
  // Strips the line break git prints, so the hash can be pasted into JSON and compared.
  std::string tip(const std::string& ref) const {
    std::string out = repo_.git_output("rev-parse " + ref);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The expected hashes are read when this is called. A request that has to be repeated after a
  // merge must therefore be kept as a string, because building it again would pick up the moved
  // main. The cost of 9 differs from the attested 0.25.
  std::string merge_input(int attempt, const std::string& step = "w") const {
    return R"({"input":{"runId":"r1","stepId":")" + step + R"(","attempt":)" + std::to_string(attempt) +
           R"(,"branch":"agent/w","expectedTarget":"main","expectedSourceSha":")" + tip("agent/w") +
           R"(","expectedTargetSha":")" + tip("main") + R"(","costUsd":9}})";
  }
  // Builds the rejection record as text, to be compared whole: message is the general sentence,
  // raw is the exact cause, and files is empty.
  static std::string stale(const std::string& message, const std::string& raw) {
    return json::encode_text(json::Value(
        json::Object{{"kind", "stalePreview"}, {"message", message}, {"raw", raw}, {"files", json::Array{}}}));
  }

  GitRepo repo_;
};

// Takes away one part of the writer's authority at a time and checks that main stays where it was.
TEST_F(OrchestrationMergeBridgeTest, WithoutTheWritersAuthorityNothingIsMerged) {
  const std::string authority =
      "The orchestration writer has no valid native terminal authority. Refresh the run before integrating.";
  const std::string main_before = tip("main");
  // The general message is the same for all three cases; only the raw text tells a stale attempt
  // from an unknown step or a missing session.
  EXPECT_EQ(refused("orchestration_merge_step", merge_input(2)),
            stale(authority, "Orchestration writer attempt 2 is stale; latest attempt is 1"));
  EXPECT_EQ(refused("orchestration_merge_step", merge_input(1, "v")),
            stale(authority, "Orchestration writer v has no durable attempt"));
  // Done after the first two cases, because from here on attempt 1 has no session to take its
  // authority from.
  sql("UPDATE orchestration_step_attempts SET session_id = NULL");
  EXPECT_EQ(refused("orchestration_merge_step", merge_input(1)),
            stale(authority, "Orchestration writer w attempt 1 has no backend-owned session"));
  // An unknown intent is rejected with the same kind of record but a message of its own.
  EXPECT_EQ(refused("orchestration_reconcile_merge_intent", R"({"operationKey":"k-9"})"),
            stale("The durable orchestration merge intent no longer exists. Refresh the run.",
                  std::string(kStepRefused) + "merge intent k-9 does not exist"));
  EXPECT_EQ(tip("main"), main_before);
  EXPECT_TRUE(take_events().empty());
}

// A merge whose outcome could not be recorded leaves its intent; the
// intent's completion records it, and the merge asked again answers the
// cached result.
TEST_F(OrchestrationMergeBridgeTest, AnInterruptedMergeIsCompletedFromItsIntent) {
  // Kept for the whole test, since the repeated merge has to carry the hashes from before main
  // moved.
  const std::string request = merge_input(1);
  // The trigger rejects updates but not inserts, so the intent is written and recording its
  // outcome fails. In SQLite a temporary trigger exists only on the connection that created it, so
  // this relies on the commands using that same connection.
  sql("CREATE TEMP TRIGGER lose_outcome BEFORE UPDATE ON orchestration_merge_operations "
      "BEGIN SELECT RAISE(ABORT, 'disk went away'); END");
  EXPECT_EQ(refused("orchestration_merge_step", request),
            stale("The orchestration merge fence is stale. Refresh the run before integrating.",
                  "Database error: Complete orchestration merge saga failed: disk went away"));
  // The merge failed as a whole for the caller, so not even the recorded intent was announced.
  EXPECT_TRUE(take_events().empty());
  // Dropped before the intent is completed, which has to make the very update that was blocked.
  sql("DROP TRIGGER lose_outcome");

  const auto intents = json::parse(ok("orchestration_list_pending_merge_intents", R"({"runId":"r1"})")).value();
  ASSERT_EQ(intents.as_array()->size(), 1u);
  // The operation key is known only from the stored intent, so it is read from the listing.
  const std::string key = *intents.as_array()->front().find("operationKey")->as_string();
  const auto reconciled = ok("orchestration_reconcile_merge_intent", R"({"operationKey":")" + key + R"("})");
  EXPECT_EQ(field(reconciled, "newSha"), json::encode_text(json::Value(tip("main"))));
  // Unlike a fresh merge, there is no step.merge_intent_recorded here, because the intent already
  // existed.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"step.merge_completed", "step.status_changed merging>succeeded"}));
  // The attested terminal was staged, not the request's cost.
  EXPECT_EQ(text("SELECT status || ' ' || cost_usd || ' ' || output_json FROM orchestration_step_attempts"),
            R"(succeeded 0.25 {"summary":"attested"})");

  // The old request is answered with exactly the text of the reconciliation, although main no
  // longer has the hash it expects.
  EXPECT_EQ(ok("orchestration_merge_step", request), reconciled);
  EXPECT_TRUE(take_events().empty());
  // The repeated request's own usage is checked before the cached result is
  // answered.
  for (const std::string bad : {R"("costUsd":-1)", R"("costUsd":9,"outputTokens":-2)"}) {
    std::string repeated = request;
    // The text "costUsd":9 is 11 characters long, so exactly that field is replaced. The first
    // variant has a negative cost, the second a valid cost with a negative token count.
    repeated.replace(repeated.find(R"("costUsd":9)"), 11, bad);
    EXPECT_EQ(refused("orchestration_merge_step", repeated),
              stale("The orchestration merge fence is stale. Refresh the run before integrating.",
                    std::string(kStepRefused) + "writer completion usage must be finite and non-negative"))
        << bad;
  }
}

// The uninterrupted case, for comparison: the intent, the completion and the status change are all
// announced by the one command.
TEST_F(OrchestrationMergeBridgeTest, AFreshMergeEmitsItsSagaEventsInOrder) {
  const auto merged = ok("orchestration_merge_step", merge_input(1));
  EXPECT_EQ(field(merged, "newSha"), json::encode_text(json::Value(tip("main"))));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"step.merge_intent_recorded", "step.merge_completed",
                                                     "step.status_changed merging>succeeded"}));
}

// A completed review of this very merge adds its usage to the writer's: a
// token count that is no non-negative integer adds nothing, and one beyond
// the signed range refuses the merge, naming the review.
TEST_F(OrchestrationMergeBridgeTest, AReviewsTokensAreChargedOnlyWhereTheyAreCounts) {
  // Replaces the one review row, so the reviews of two cases do not add up. Its hashes are the
  // current tips, which ties the review to the merge about to be requested; tokens is pasted in as
  // a piece of JSON.
  const auto review = [&](const std::string& tokens) {
    sql("DELETE FROM orchestration_review_executions; INSERT INTO orchestration_review_executions (execution_id, "
        "run_id, step_id, attempt, gate_id, session_id, source_sha, target_sha, target_branch, status, result_json, "
        "created_at) VALUES ('x-1', 'r1', 'w', 1, 'g', 's-g', '" +
        tip("agent/w") + "', '" + tip("main") + R"(', 'main', 'completed', '{"success":true,"output":"ok",)" +
        tokens + "}', 1)");
  };
  const std::string main_before = tip("main");
  // The input count is 2^64 - 1. It fits an unsigned 64-bit integer but lies above the signed
  // maximum of 9223372036854775807.
  review(R"("inputTokens":18446744073709551615,"outputTokens":5)");
  EXPECT_EQ(refused("orchestration_merge_step", merge_input(1)),
            stale("The orchestration merge fence is stale. Refresh the run before integrating.",
                  "Database error: Validate native review usage failed: review x-1 input tokens exceed durable range"));
  // The check comes before the repository is touched, so the same merge can be tried again below.
  EXPECT_EQ(tip("main"), main_before);

  review(R"("inputTokens":-3,"outputTokens":5)");
  ok("orchestration_merge_step", merge_input(1));
  // Input stays at the writer's 3, since the review's -3 adds nothing; output is the writer's 4
  // plus the review's 5, which makes 9.
  EXPECT_EQ(text("SELECT status || ' ' || input_tokens || ' ' || output_tokens FROM orchestration_step_attempts"),
            "succeeded 3 9");
}

// Checks the three answers of the reconciliation: the unchanged steps where no proof exists, a
// step ended by its proof, and a refusal or an empty list where it does not apply.
TEST_F(OrchestrationStepsBridgeTest, ProofReconciliationLeavesStepsWithoutProofsAndRefusesOlderRuns) {
  start_running_run("run-1");
  // A running writer without a recorded end is the case that must be left alone.
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE node_id = 'build'");
  take_events();
  const auto before = ok("orchestration_get_run", R"({"runId":"run-1"})");
  const auto steps = json::encode_text(*json::parse(before)->find("steps"));
  // Compared as text with the steps of the run's detail, so a change in a single field would show.
  EXPECT_EQ(ok("orchestration_reconcile_execution_proofs", R"({"runId":"run-1"})"), steps);
  EXPECT_TRUE(take_events().empty());

  // The gate's command ended while nobody listened: its proof ends the step.
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE node_id = 'test'");
  // The approval comes first because the execution inserted next refers to it by the id 'grant';
  // both name attempt 1 of the step "test".
  sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, prompt, status, requested_at) VALUES "
      "('grant', 'run-1', 'test', 1, 'tool', 'p', 'approved', 1)");
  sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
      "binding_key, execution_id, status, error_message, created_at, completed_at) VALUES ('h', 'grant', 'run-1', "
      "'test', 1, 'test', 'x', 'failed', 'tests failed', 1, 2)");
  const auto reconciled = ok("orchestration_reconcile_execution_proofs", R"({"runId":"run-1"})");
  // The status "failed" joined with the error message "tests failed", which comes from the
  // execution's row.
  EXPECT_EQ(text("SELECT status || ' ' || error_message FROM orchestration_step_attempts WHERE node_id = 'test'"),
            "failed tests failed");
  EXPECT_EQ(take_events(), std::vector<std::string>{"step.status_changed running>failed"});
  // The second pass finds the step already ended, so it returns the same list and stays silent.
  EXPECT_EQ(ok("orchestration_reconcile_execution_proofs", R"({"runId":"run-1"})"), reconciled);
  EXPECT_TRUE(take_events().empty());

  seed_legacy_run("old");
  EXPECT_EQ(refused("orchestration_reconcile_execution_proofs", R"({"runId":"old"})"),
            std::string(kStepRefused) + "backend execution-proof reconciliation cannot target a legacy run");
  sql("UPDATE orchestration_runs SET status = 'cancelled' WHERE id = 'run-1'");
  // A finished run gives an empty list and not its steps, so a caller cannot take this reply for
  // the run's step list.
  EXPECT_EQ(ok("orchestration_reconcile_execution_proofs", R"({"runId":"run-1"})"), "[]");
}

// Sessions a stopped instance left behind, each with its provider proven
// gone: a reservation that never came up is released, an open session is
// closed and settled, one an older build closed is settled as it stands.
TEST_F(OrchestrationStepsBridgeTest, RecoveryClosesOutTheManagedSessionsAStoppedInstanceLeft) {
  start_running_run("run-3");
  const std::string reserved = "11111111-1111-4111-8111-111111111111";
  const std::string open = "22222222-2222-4222-8222-222222222222";
  const std::string closed = "33333333-3333-4333-8333-333333333333";
  // The length of the step's name serves as creation time, which gives the three markers different
  // values: 5 for build, 4 for test and 6 for review.
  auto marker = [&](const std::string& session, const std::string& step) {
    sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
        "VALUES ('" +
        session + "', 'run-3', '" + step + "', 1, 'agent_turn', " + std::to_string(step.size()) + ")");
  };
  marker(reserved, "build");
  marker(open, "test");
  marker(closed, "review");
  // The first id gets no session row, and that is what marks it as a reservation whose session
  // never came up.
  for (const auto& [session, status] : {std::pair{open, "open"}, std::pair{closed, "closed"}}) {
    sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('" + session + "', 'n', '/p', '" +
        status + "', 'now')");
  }

  EXPECT_EQ(json::encode_text(*json::parse(ok("orchestration_recover_stale_attempts", R"({"runId":"run-3"})"))
                                   ->find("run")
                                   ->find("status")),
            R"("recovering")");
  // Counts only unsettled markers, so this covers both those that were settled and the one that
  // was removed.
  EXPECT_EQ(text("SELECT count(*) FROM orchestration_managed_sessions WHERE settled_at IS NULL"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM orchestration_managed_sessions WHERE session_id = '" + reserved + "'"), "0");
  // The inner query sorts by id, and both sessions end up closed, whether they were open or closed
  // before.
  EXPECT_EQ(text("SELECT group_concat(status, ' ') FROM (SELECT status FROM sessions ORDER BY id)"), "closed closed");
  // Nothing is left to close out the next time.
  ok("orchestration_recover_stale_attempts", R"({"runId":"run-3"})");
}

// Recovery resolves what durable evidence proves and never guesses: a
// writer whose session attested a failure is failed, one with no terminal
// at all stays running and is named, and both runs stay parked.
TEST_F(OrchestrationStepsBridgeTest, RecoveryResolvesProvenStaleAttemptsAndNamesTheUnprovable) {
  start_running_run("run-1");
  start_running_run("run-2");
  // There is no filter on the run here, so the writers of both runs become active; only run-1 then
  // gets a session and an attestation.
  sql("UPDATE orchestration_step_attempts SET status = 'running', started_at = 2 WHERE node_id = 'build'");
  sql("UPDATE orchestration_step_attempts SET session_id = 's-1' WHERE run_id = 'run-1' AND node_id = 'build'");
  sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s-1', 'n', '/p', 'closed', 'now')");
  sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
      "output_json, error_message, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES "
      "('run-1', 'build', 1, 's-1', 'failed', '{}', 'compile error', 0.01, 1, 3, 4, 1)");
  take_events();

  // The blanks around the run id are trimmed, as the reply for run-1 shows.
  const auto recovered = ok("orchestration_recover_stale_attempts", R"({"runId":" run-1 "})");
  EXPECT_EQ(json::encode_text(*json::parse(recovered)->find("run")->find("status")), R"("recovering")");
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts WHERE run_id = 'run-1' AND node_id = 'build'"),
            "failed");
  const auto events = take_events();
  ASSERT_FALSE(events.empty());
  // The run is parked before its steps are resolved, so its own event has to come first.
  EXPECT_EQ(events.front(), "run.status_changed running>recovering");
  EXPECT_NE(std::find(events.begin(), events.end(), "step.status_changed running>failed"), events.end());
  // Again: nothing is active any more and the run is already parked.
  ok("orchestration_recover_stale_attempts", R"({"runId":"run-1"})");
  // Other events are tolerated on the repeat, but the run must not be moved to recovering a second
  // time.
  for (const auto& event : take_events()) EXPECT_FALSE(event.starts_with("run.status_changed")) << event;

  // The refusal names the step and the attempt whose usage is unknown.
  EXPECT_EQ(refused("orchestration_recover_stale_attempts", R"({"runId":"run-2"})"),
            "Run run-2 remains recovering: native terminal usage is unavailable for build attempt 1. Automatic retry "
            "is unsafe.");
  // The run was parked although the command was refused, so the error does not roll that change
  // back, and the unproven attempt is still running.
  EXPECT_EQ(text("SELECT status FROM orchestration_runs WHERE id = 'run-2'"), "recovering");
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts WHERE run_id = 'run-2' AND node_id = 'build'"),
            "running");

  seed_legacy_run("old");
  EXPECT_EQ(refused("orchestration_recover_stale_attempts", R"({"runId":"old"})"),
            "Backend stale-attempt recovery requires a frozen V2 run");
  // An id of blanks is empty after trimming and is refused before a run is looked up.
  EXPECT_EQ(refused("orchestration_recover_stale_attempts", R"({"runId":"  "})"), "runId must not be empty");
  EXPECT_EQ(refused("orchestration_recover_stale_attempts", R"({"runId":"nope"})"),
            std::string(kStepRefused) + "run nope does not exist");
  // A run that has already ended is answered as it is: recovery does not move it back to
  // recovering and emits nothing.
  sql("UPDATE orchestration_runs SET status = 'cancelled' WHERE id = 'run-1'");
  take_events();
  EXPECT_EQ(json::encode_text(*json::parse(ok("orchestration_recover_stale_attempts", R"({"runId":"run-1"})"))
                                   ->find("run")
                                   ->find("status")),
            R"("cancelled")");
  EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace qz::testing
