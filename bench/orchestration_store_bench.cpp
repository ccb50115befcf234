// Store operation cost on the main database: transition_step moving a ready
// attempt of a schema-version-2 run to running (dependency check, budget
// admission, the guarded update, one event and the commit) in a run of 50
// nodes whose log holds 500 events; beside it list_run_events of 100 events
// and find_managed_session_binding, in a database of 100 such runs with one
// managed session per attempt. Target for the transition: 2 ms median.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orchestration/store/run_event_log.hpp"
#include "orchestration/store/step_transition.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/records/managed_session_binding.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

// Every run gets kNodes attempts, kNodes sessions and kEvents events, so 100 runs make 5,000
// attempts, 5,000 sessions and 50,000 events. The SQL below also writes 50 and 500 as literals, in
// seed_run and reset_run, and the benchmarks name r50. A change here must follow there, and kRuns
// must stay above 50.
constexpr int kRuns = 100;
constexpr int kNodes = 50;
constexpr int kEvents = 500;

// Each node has an empty dependency list, so the nodes can be started in any order. By the plan's
// own prices a node is estimated at 1,000 input and 1,000 output tokens at 1 USD per million, or
// 0.002 USD, and all 50 at 0.10 USD, far below the budget of 1,000,000. The text is pasted into a
// single-quoted SQL literal, so it must hold no apostrophe.
std::string store_plan() {
  std::string nodes;
  for (int i = 0; i < kNodes; ++i) {
    if (i > 0) nodes += ",";
    nodes += R"({"id":"n)" + std::to_string(i) +
             R"(","kind":"agent_task","dependencies":[],"executor":{"inputUsdPerMillionTokens":1,)"
             R"("outputUsdPerMillionTokens":1},"estimate":{"inputTokens":1000,"outputTokens":1000}})";
  }
  return R"({"schemaVersion":2,"budget":{"maxCostUsd":1000000},"nodes":[)" + nodes +
         R"(],"definitionSnapshot":{"edges":[]}})";
}

// Aborts on failure, because timings taken on a half-seeded database would mean nothing. The
// message is cut to 200 characters since a run's insert carries the whole plan.
void must(qz::storage::Connection& connection, const std::string& sql) {
  if (!connection.execute_batch(sql).has_value()) {
    std::fprintf(stderr, "seeding failed: %s\n", sql.substr(0, 200).c_str());
    std::abort();
  }
}

// Ids are derived from the run and node, so node n25 of r50 has the attempt r50-n25 and the
// session r50-s-n25. The run row already claims kEvents as its last sequence number, and the
// insert at the end makes that true.
void seed_run(qz::storage::Connection& connection, const std::string& run, const std::string& plan) {
  must(connection,
       "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, budget_json, status, "
       "last_event_seq, created_at, updated_at, started_at) VALUES ('" +
           run + "', '/p/" + run + "', '/p/" + run + "', 'o', '" + plan + "', '{\"maxCostUsd\":1000000}', 'running', " +
           std::to_string(kEvents) + ", 1, 1, 1)");
  for (int i = 0; i < kNodes; ++i) {
    const std::string node = "n" + std::to_string(i);
    must(connection,
         "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
         "VALUES ('" +
             run + "-" + node + "', '" + run + "', '" + node + "', 1, 'ready', 1, 1)");
    must(connection,
         "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
         "VALUES ('" +
             run + "-s-" + node + "', '" + run + "', '" + node + "', 1, 'agent_turn', 1)");
  }
  // The recursive query counts from 1 to kEvents, so one statement writes the whole log. Event i
  // goes to node i % 50: events 1, 51 and 101 belong to n1, event 500 to n0, and each node gets
  // ten.
  must(connection,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kEvents) +
           ") INSERT INTO orchestration_events (run_id, seq, step_id, event_type, payload_json, created_at) SELECT '" +
           run +
           "', i, 'n' || (i % 50), 'step.status_changed', '{\"attempt\":1,\"from\":\"pending\",\"to\":\"ready\"}', i "
           "FROM n");
}

// The directory is declared before the database, so the database is destroyed first and is closed
// while its directory object still exists.
struct StoreFixture {
  qz::testing::ScopedTempDir dir;
  std::optional<qz::storage::Database> database;

  // Seeded through the open handle: opening a database repairs the runs it
  // finds unfinished, as a start-up does.
  StoreFixture() {
    auto opened = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
    if (!opened) std::abort();
    database.emplace(std::move(*opened));
    const std::string plan = store_plan();
    auto seeded = database->with_connection([&](qz::storage::Connection& c) -> qz::Result<void> {
      // One transaction spans all runs, which spares a commit for each of the many inserts.
      must(c, "BEGIN");
      for (int i = 0; i < kRuns; ++i) seed_run(c, "r" + std::to_string(i), plan);
      must(c, "COMMIT");
      return {};
    });
    if (!seeded) std::abort();
  }

  // Every attempt of r50 ready and unadmitted again, its log back to 500 events.
  void reset_run() {
    // A full round of 50 transitions leaves events 501 to 550 behind. They are deleted and the
    // run's counter is set back together, so that the next transition numbers its event from 501
    // again.
    auto reset = database->with_connection([](qz::storage::Connection& c) -> qz::Result<void> {
      return qz::storage::with_context(
          c.execute_batch("UPDATE orchestration_step_attempts SET status = 'ready', started_at = NULL, "
                          "budget_admitted_at = NULL, reserved_cost_usd = 0, reserved_input_tokens = 0, "
                          "reserved_output_tokens = 0 WHERE run_id = 'r50'; DELETE FROM orchestration_events WHERE "
                          "run_id = 'r50' AND seq > 500; UPDATE orchestration_runs SET last_event_seq = 500 WHERE "
                          "id = 'r50'"),
          "");
    });
    if (!reset) std::abort();
  }
};

// A ready attempt can be moved to running only once, so each iteration takes the next node. The
// 500 iterations are ten rounds of 50.
void BM_TransitionStepReadyToRunning(benchmark::State& state) {
  StoreFixture fixture;
  fixture.reset_run();
  int node = 0;
  for (auto _ : state) {
    // All nodes are used up; the reset runs with the clock stopped, so it does not count as
    // transition cost.
    if (node == kNodes) {
      state.PauseTiming();
      fixture.reset_run();
      node = 0;
      state.ResumeTiming();
    }
    qz::orchestration::StepTransitionRequest request;
    request.run_id = "r50";
    request.step_id = "n" + std::to_string(node++);
    request.target = qz::orchestration::OrchestrationStepStatus::kRunning;
    auto moved = qz::orchestration::transition_step(*fixture.database, request);
    // A transition that reports success without exactly one event also fails the benchmark.
    // SkipWithError does not leave the loop by itself, hence the break.
    if (!moved || moved->events.size() != 1) {
      state.SkipWithError(moved ? "no event" : moved.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(moved);
  }
}
// With a fixed iteration count the function runs once per repetition. The reported median is
// therefore that of five repetition averages, not of single transitions.
BENCHMARK(BM_TransitionStepReadyToRunning)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(500)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Reading changes nothing, so the seeded state serves all iterations without a reset.
void BM_ListRunEvents100(benchmark::State& state) {
  StoreFixture fixture;
  for (auto _ : state) {
    auto page = qz::orchestration::list_run_events(*fixture.database, "r50", 200, 100);
    if (!page || page->size() != 100) {
      state.SkipWithError("short page");
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListRunEvents100)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FindManagedSessionBinding(benchmark::State& state) {
  StoreFixture fixture;
  for (auto _ : state) {
    auto bound = qz::storage::find_managed_session_binding(*fixture.database, "r50-s-n25");
    // The outer test catches a failed query, the inner one a query that found no row; without it a
    // miss would be timed as a lookup.
    if (!bound || !*bound) {
      state.SkipWithError("binding not found");
      break;
    }
    benchmark::DoNotOptimize(bound);
  }
}
BENCHMARK(BM_FindManagedSessionBinding)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
