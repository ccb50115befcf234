// Merge fence cost: check_writer_merge_fence for a writer with two command
// gates, a review gate and an approval gate before its merge, in a database
// of 200 runs of 50 step attempts each (one per plan node, 45 of them
// read-only tasks downstream of the merge), every gate with its verdict,
// grant, execution and approval in place. Target: 2 ms median.
//
// Run start cost: start_orchestration_run for a generated 50-node plan (ten
// groups of a writer, its three gates and a follow-up task) on a real
// database file: the plan resolved again, the request checked and the run,
// its 50 first attempts and its event written in one transaction. Each run is
// removed between iterations, outside the measured time, so the project's
// one-run lease stays free.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/store/run_start.hpp"
#include "orchestration_generated_plan.hpp"
#include "orchestration/proofs/merge_approval_binding.hpp"
#include "orchestration/proofs/merge_fence.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

// Only one run is checked; the others fill the tables, giving 200 * 50 = 10,000 step attempts for
// the queries to work against.
constexpr int kRuns = 200;
// With the writer and its four gates this makes 50 nodes per run.
constexpr int kFillers = 45;

std::string fence_plan() {
  std::string nodes =
      R"({"id":"w","kind":"agent_task","workspace":{"access":"write","writeScope":["src/a","src/b","src/c","src/d"]}},)"
      R"({"id":"cg1","kind":"command_gate","command":"make test","timeoutMs":60000},)"
      R"({"id":"cg2","kind":"command_gate","command":"make lint","timeoutMs":60000},)"
      R"({"id":"rv","kind":"review_gate"},{"id":"ap","kind":"approval_gate"})";
  std::string edges =
      R"({"from":"w","to":"cg1"},{"from":"w","to":"cg2"},{"from":"w","to":"rv"},{"from":"cg1","to":"ap"},)"
      R"({"from":"cg2","to":"ap"},{"from":"rv","to":"ap"})";
  // Filler 0 is the merge node and hangs from the approval gate; each later one hangs from its
  // predecessor, giving the chain ap, t0, t1 up to t44. Every piece starts with a comma because
  // both lists already hold entries.
  for (int i = 0; i < kFillers; ++i) {
    const std::string id = "t" + std::to_string(i);
    nodes += R"(,{"id":")" + id + R"(","kind":")" + (i == 0 ? "merge" : "agent_task") + R"("})";
    edges += R"(,{"from":")" + (i == 0 ? std::string("ap") : "t" + std::to_string(i - 1)) + R"(","to":")" + id + "\"}";
  }
  return R"({"schemaVersion":2,"policy":{"requireVerificationForWrites":true,"requireMergeApproval":true},"nodes":[)" +
         nodes + R"(],"definitionSnapshot":{"edges":[)" + edges + "]}}";
}

// Stops the whole program on a failed statement, since a partly seeded database would measure some
// other case.
void must(qz::storage::Connection& connection, const std::string& sql) {
  if (!connection.execute_batch(sql).has_value()) {
    std::fprintf(stderr, "seeding failed: %s\n", sql.c_str());
    std::abort();
  }
}

// Ids and plan text are pasted into SQL between single quotes, so neither may contain one. Row ids
// start with the run id, as in r7-w or r7-v-cg1, which keeps them distinct across runs.
void seed_run(qz::storage::Connection& connection, const std::string& run, const std::string& plan) {
  must(connection,
       "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, "
       "created_at, updated_at) VALUES ('" +
           run + "', '/p/" + run + "', '/p/" + run + "', 'o', '" + plan + "', 'running', 1, 1)");
  const auto attempt = [&](const std::string& node, const char* status) {
    must(connection,
         "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, "
         "updated_at) VALUES ('" +
             run + "-" + node + "', '" + run + "', '" + node + "', 1, '" + status + "', 1, 1)");
  };
  attempt("w", "merging");
  // Each gate gets a pending attempt and a verdict. The verdict row belongs to the writer's step
  // and names its gate only in the metadata. Its shas "s" and "t" and branch "main" are the ones
  // the timed call passes.
  for (const char* gate : {"cg1", "cg2", "rv", "ap"}) {
    attempt(gate, "pending");
    must(connection,
         "INSERT INTO orchestration_artifacts (id, run_id, step_id, attempt, kind, name, metadata_json, "
         "created_at) VALUES ('" +
             run + "-v-" + gate + "', '" + run +
             "', 'w', 1, 'pre_merge_verdict', "
             "'v', '{\"gateId\":\"" +
             gate +
             "\",\"writerId\":\"w\",\"writerAttempt\":1,\"sourceSha\":\"s\","
             "\"targetSha\":\"t\",\"targetBranch\":\"main\",\"result\":{\"ok\":true}}', 1)");
  }
  for (int i = 0; i < kFillers; ++i) attempt("t" + std::to_string(i), "pending");
  // One id, for example r100-g-cg1, serves as the approval's id and as the execution's request
  // hash, approval id and execution id, which ties the two rows together.
  for (const char* gate : {"cg1", "cg2"}) {
    const std::string grant = run + "-g-" + gate;
    // The command has to equal the gate's command in fence_plan, and the timeout of 60000 below
    // likewise repeats the plan's.
    const std::string command = std::string(gate) == "cg1" ? "make test" : "make lint";
    must(connection,
         "INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, "
         "snapshot_sha, command, timeout_ms, prompt, status, requested_at) VALUES ('" +
             grant + "', '" + run + "', 'w', 1, 'tool', '" + gate + "', 's', '" + command +
             "', 60000, 'p', 'approved', 1)");
    must(connection,
         "INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, "
         "attempt, binding_key, execution_id, status, result_json, created_at) VALUES ('" +
             grant + "', '" + grant + "', '" + run + "', 'w', 1, '" + gate + "', '" + grant +
             "', 'completed', '{\"success\":true}', 1)");
  }
  must(connection,
       "INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, "
       "session_id, source_sha, target_sha, target_branch, status, result_json, created_at) VALUES ('" +
           run + "-e', '" + run + "', 'w', 1, 'rv', '" + run +
           "-s', 's', 't', 'main', 'completed', "
           "'{\"success\":true}', 1)");
  // The binding key is computed from the same shas and branch instead of being written out, so the
  // seeded approval follows any change in how bindings are formed.
  must(connection,
       "INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, "
       "snapshot_sha, prompt, status, requested_at) VALUES ('" +
           run + "-m', '" + run + "', 'w', 1, 'merge', 'ap', '" +
           qz::orchestration::compute_merge_approval_binding("s", "t", "main") + "', 'p', 'approved', 1)");
}

void BM_CheckWriterMergeFence(benchmark::State& state) {
  qz::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "quillarbor.db").string();
  // Opened only to create the schema. The result is dropped at once, and the seeding and the timed
  // calls use a plain connection to the same file.
  if (!qz::storage::open_main_database(path)) std::abort();
  auto connection = qz::storage::Connection::open(path);
  if (!connection) std::abort();
  const std::string plan = fence_plan();
  // One transaction covers all the seeding. A run takes 61 statements, so 200 runs would otherwise
  // mean 12,200 separate commits to disk.
  must(*connection, "BEGIN");
  for (int i = 0; i < kRuns; ++i) seed_run(*connection, "r" + std::to_string(i), plan);
  must(*connection, "COMMIT");

  qz::orchestration::OrchestrationRun run;
  // A run from the middle of the seeded ones. Its plan is the same text as the stored one, parsed
  // once before timing starts.
  run.id = "r100";
  run.plan = *qz::json::parse(plan);
  run.policy = qz::json::Object{};
  for (auto _ : state) {
    // Run, node, attempt, shas and branch must match what seed_run wrote, or the fence would not
    // find its proofs.
    auto scope = qz::orchestration::check_writer_merge_fence(*connection, run, {"r100", "w", 1}, {"s", "t", "main"});
    // The outer check catches an error, the inner one a call that succeeded without giving a write
    // scope. Either ends the benchmark, so only passes through the full check are reported.
    if (!scope || !scope->has_value()) {
      state.SkipWithError(scope ? "no write scope" : scope.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(scope);
  }
}
// The five repetitions are reduced to aggregates, the median among them, which is the figure the
// target is set for.
BENCHMARK(BM_CheckWriterMergeFence)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

namespace {

void BM_StartOrchestrationRun50Nodes(benchmark::State& state) {
  qz::testing::ScopedTempDir dir;
  const std::string project = (dir.path() / "project").string();
  std::filesystem::create_directories(project);
  auto opened = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!opened) std::abort();
  qz::storage::Database database(std::move(*opened));
  // Ten groups of five nodes give the 50 nodes. The generator itself needs at least seven groups.
  auto generated = orchestration_bench::generated_plan_request(10, project);
  // Refers into generated.plan, which therefore has to stay in place; the request below takes a
  // copy of it.
  const qz::json::Value& snapshot = *generated.plan.find("definitionSnapshot");
  auto sql = [&](const std::string& text) {
    auto done = database.with_connection(
        [&](qz::storage::Connection& c) -> qz::Result<void> { return qz::storage::with_context(c.execute_batch(text), ""); });
    if (!done) std::abort();
  };
  // The stored definition carries the id, version and content of the snapshot inside the plan, so
  // the plan can be matched to it when the run starts.
  sql("INSERT INTO orchestration_definitions (id, name, version, plan_json, created_at, updated_at) VALUES "
      "('def-bench', 'bench', 1, '" + qz::json::to_string(snapshot) + "', 1, 1)");
  qz::orchestration::StartOrchestrationRunInput request;
  request.definition_id = "def-bench";
  request.project_path = project;
  request.objective = "Bench";
  request.plan = generated.plan;
  request.policy = generated.policy;
  request.budget = generated.budget;
  for (auto _ : state) {
    auto started = qz::orchestration::start_orchestration_run(database, request);
    if (!started) {
      state.SkipWithError(started.error().display().c_str());
      return;
    }
    state.PauseTiming();
    // The rows belonging to a run go before the run itself. The definition stays, because the next
    // start names it again.
    sql("DELETE FROM orchestration_events; DELETE FROM orchestration_step_attempts; "
        "DELETE FROM orchestration_start_requests; DELETE FROM orchestration_runs;");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartOrchestrationRun50Nodes)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
