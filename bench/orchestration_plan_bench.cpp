// Plan verification cost: resolve_plan_v2 on a generated 150-node plan of 30
// groups (a writer with a 4-path scope, a command gate, a review gate, an
// approval gate and a read-only follow-up task) joined by 300 edges, writers
// of every fifth group sharing one path. Target: 20 ms median.
//
// Step admission cost: admit_attempt_budget for 500 attempts of one run on a
// real database file, one after another, each in its own immediate
// transaction that then moves the attempt to "running", so every admission
// aggregates over the reservations of all admitted before it. Reported: the
// median time of one admission (the caller's begin and commit excluded).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration_generated_plan.hpp"
#include "orchestration/plan/plan_estimate.hpp"
#include "orchestration/plan/plan_resolution.hpp"
#include "orchestration/plan/plan_schedule.hpp"
#include "orchestration/plan/run_policy.hpp"
#include "orchestration/budget/budget_admission.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/transaction.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

using qz::json::Array;
using qz::json::Object;
using qz::json::Value;
namespace plan = qz::orchestration::plan;

using orchestration_bench::route;

constexpr int kGroups = 30;

plan::PlanResolutionRequest generated_request() {
  return orchestration_bench::generated_plan_request(kGroups, "/work/repo");
}

void BM_ResolvePlanV2(benchmark::State& state) {
  const plan::PlanResolutionRequest request = generated_request();
  if (auto accepted = plan::resolve_plan_v2(request, "/work/repo"); !accepted) {
    state.SkipWithError(accepted.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto result = plan::resolve_plan_v2(request, "/work/repo");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ResolvePlanV2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

constexpr int kAdmittedAttempts = 500;

void BM_AdmitAttemptBudget(benchmark::State& state) {
  qz::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "quillarbor.db").string();
  if (!qz::storage::open_main_database(path)) {
    state.SkipWithError("schema creation failed");
    return;
  }
  auto connection = qz::storage::Connection::open(path);
  if (!connection) {
    state.SkipWithError("open failed");
    return;
  }
  qz::orchestration::OrchestrationRun run;
  run.id = "r1";
  run.started_at = 1000;
  run.budget = Object{{"maxDurationMs", 1000000000},
                      {"maxCostUsd", 1000000},
                      {"maxInputTokens", 1000000000},
                      {"maxOutputTokens", 1000000000}};
  Array nodes;
  std::vector<qz::orchestration::OrchestrationStepAttempt> attempts;
  std::string seed =
      "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
      "updated_at) VALUES ('r1', '/p', '/p', 'bench', '{}', 'running', 1, 1);";
  for (int i = 0; i < kAdmittedAttempts; ++i) {
    const std::string id = "node-" + std::to_string(i);
    nodes.emplace_back(Object{{"id", id},
                              {"kind", "agent_task"},
                              {"executor", route()},
                              {"estimate", Object{{"inputTokens", 4000}, {"outputTokens", 1500}}}});
    seed +=
        "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
        "VALUES ('" +
        id + "-1', 'r1', '" + id + "', 1, 'ready', 1, 1);";
    qz::orchestration::OrchestrationStepAttempt attempt;
    attempt.id = id + "-1";
    attempt.run_id = "r1";
    attempt.node_id = id;
    attempt.attempt = 1;
    attempts.push_back(std::move(attempt));
  }
  run.plan = Object{{"schemaVersion", 2}, {"nodes", std::move(nodes)}};
  if (!connection->execute_batch(seed)) {
    state.SkipWithError("seeding failed");
    return;
  }

  std::vector<double> per_admission_us;
  for (auto _ : state) {
    state.PauseTiming();
    (void)connection->execute_batch(
        "UPDATE orchestration_step_attempts SET status = 'ready', budget_admitted_at = NULL, reserved_cost_usd = 0, "
        "reserved_input_tokens = 0, reserved_output_tokens = 0");
    state.ResumeTiming();
    for (const auto& attempt : attempts) {
      auto tx = qz::storage::Transaction::begin(*connection, qz::storage::Transaction::Mode::kImmediate);
      const auto begun = std::chrono::steady_clock::now();
      auto admitted = qz::orchestration::admit_attempt_budget(*connection, run, attempt, 2000);
      const auto admitted_at = std::chrono::steady_clock::now();
      if (!admitted) {
        state.SkipWithError(admitted.error().display().c_str());
        return;
      }
      (void)connection->execute("UPDATE orchestration_step_attempts SET status = 'running' WHERE id = ?1", attempt.id);
      (void)tx->commit();
      per_admission_us.push_back(std::chrono::duration<double, std::micro>(admitted_at - begun).count());
    }
  }
  std::nth_element(per_admission_us.begin(), per_admission_us.begin() + per_admission_us.size() / 2,
                   per_admission_us.end());
  state.counters["median_admission_us"] = per_admission_us[per_admission_us.size() / 2];
}
BENCHMARK(BM_AdmitAttemptBudget)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
