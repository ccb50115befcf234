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
#include "orchestration/plan/plan_estimate.hpp"
#include "orchestration/plan/plan_resolution.hpp"
#include "orchestration/plan/plan_schedule.hpp"
#include "orchestration/plan/run_policy.hpp"
#include "orchestration/budget/budget_admission.hpp"
#include "orchestration/orchestration_run.hpp"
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

constexpr int kGroups = 30;

std::string group_id(const char* role, int group) { return std::string(role) + "-" + std::to_string(group); }

Value workspace(bool writer, int group) {
  if (!writer) return Object{{"access", "read_only"}, {"isolation", "worktree"}};
  Array scope;
  for (const char* file : {"a.rs", "b.rs", "c.rs"}) scope.emplace_back("src/g" + std::to_string(group) + "/" + file);
  scope.emplace_back("shared/s" + std::to_string(group % 5) + ".rs");
  return Object{{"access", "write"}, {"isolation", "worktree"}, {"writeScope", std::move(scope)}};
}

Value definition_node(const std::string& id, const char* kind, int group) {
  Object node{{"id", id}, {"title", "Step " + id}, {"kind", kind}};
  const std::string_view k = kind;
  if (k == "agent_task" || k == "review_gate") {
    node.insert_or_assign("instructions", "Do " + id);
    node.insert_or_assign("executor", Object{{"agent", "auto"}});
    node.insert_or_assign("estimate", Object{{"durationMs", 60000}, {"inputTokens", 4000}, {"outputTokens", 1500}});
  } else {
    node.insert_or_assign("estimate", Object{{"durationMs", 5000}});
  }
  if (k == "command_gate") node.insert_or_assign("command", "make check-" + id);
  if (k == "approval_gate") node.insert_or_assign("approvalPrompt", "Accept " + id + "?");
  if (k != "approval_gate") node.insert_or_assign("workspace", workspace(id.starts_with("writer"), group));
  return Value(std::move(node));
}

Value route() {
  return Object{{"agentId", "claude_code"},    {"modelId", "m-large"},
                {"modelTier", "balanced"},     {"effort", nullptr},
                {"permissionProfile", "guarded"},
                {"requiredCapabilities", Array{"interrupt", "permission_control"}},
                {"inputUsdPerMillionTokens", 3}, {"outputUsdPerMillionTokens", 15}};
}

Value id_list(const std::vector<std::string>& ids) { return Array(ids.begin(), ids.end()); }

// A plan exactly as the compiler would write it, its derived parts taken from
// the same derivation the verification runs.
plan::PlanResolutionRequest generated_request() {
  Array definition_nodes;
  Array edges;
  for (int g = 0; g < kGroups; ++g) {
    definition_nodes.push_back(definition_node(group_id("writer", g), "agent_task", g));
    definition_nodes.push_back(definition_node(group_id("check", g), "command_gate", g));
    definition_nodes.push_back(definition_node(group_id("review", g), "review_gate", g));
    definition_nodes.push_back(definition_node(group_id("approve", g), "approval_gate", g));
    definition_nodes.push_back(definition_node(group_id("follow", g), "agent_task", g));
  }
  auto add_edge = [&](const std::string& from, const std::string& to) {
    edges.push_back(Object{{"id", "e" + std::to_string(edges.size())}, {"from", from}, {"to", to}});
  };
  for (int g = 0; g < kGroups; ++g) {
    add_edge(group_id("writer", g), group_id("check", g));
    add_edge(group_id("writer", g), group_id("review", g));
    add_edge(group_id("check", g), group_id("approve", g));
    add_edge(group_id("review", g), group_id("approve", g));
    add_edge(group_id("approve", g), group_id("follow", g));
  }
  for (int g = 0; g + 1 < kGroups; ++g) {
    add_edge(group_id("follow", g), group_id("writer", g + 1));
    add_edge(group_id("follow", g), group_id("check", g + 1));
    add_edge(group_id("follow", g), group_id("review", g + 1));
    add_edge(group_id("approve", g), group_id("writer", g + 1));
    add_edge(group_id("approve", g), group_id("follow", g + 1));
  }
  for (int g = 0; g < 5; ++g) add_edge(group_id("follow", g), group_id("approve", g + 2));

  Value snapshot = Object{{"id", "def-bench"}, {"version", 1}, {"nodes", definition_nodes}, {"edges", edges}};
  const Value policy = *plan::resolve_run_policy(snapshot);
  plan::IdSet ids;
  plan::PortMaps ports;
  for (const Value& node : definition_nodes) {
    ids.insert(*node.find("id")->as_string());
    ports.try_emplace(*node.find("id")->as_string());
  }
  auto graph = plan::derive_plan_graph(definition_nodes, edges, ids, ports, policy);
  if (!graph) {
    std::fprintf(stderr, "generated plan: %s\n", graph.error().display().c_str());
    std::abort();
  }

  // Waves: each round's ready nodes, cut into chunks of maxConcurrency.
  Array waves;
  std::unordered_map<std::string, std::uint64_t> wave_of;
  plan::IdSet done;
  const std::size_t limit = policy.find("maxConcurrency")->unsigned_unchecked();
  while (done.size() < graph->ids.size()) {
    std::vector<std::string> ready;
    for (const std::string& id : graph->ids) {
      if (done.contains(id)) continue;
      bool all_done = true;
      for (const std::string& dependency : graph->incoming.at(id)) all_done = all_done && done.contains(dependency);
      if (all_done) ready.push_back(id);
    }
    for (std::size_t start = 0; start < ready.size(); start += limit) {
      std::vector<std::string> chunk(ready.begin() + static_cast<std::ptrdiff_t>(start),
                                     ready.begin() + static_cast<std::ptrdiff_t>(std::min(ready.size(), start + limit)));
      for (const std::string& id : chunk) wave_of[id] = waves.size();
      waves.push_back(Object{{"index", waves.size()}, {"nodeIds", id_list(chunk)}});
    }
    for (const std::string& id : ready) done.insert(id);
  }

  Array nodes;
  for (const Value& definition : definition_nodes) {
    const std::string& id = *definition.find("id")->as_string();
    const std::string& kind = *definition.find("kind")->as_string();
    const bool agent = kind == "agent_task" || kind == "review_gate";
    auto text = [&](const char* key) { return definition.find(key) != nullptr ? *definition.find(key) : Value(); };
    nodes.push_back(Object{
        {"id", id},
        {"title", *definition.find("title")},
        {"kind", kind},
        {"instructions", text("instructions")},
        {"command", text("command")},
        {"approvalPrompt", text("approvalPrompt")},
        {"inputs", Array{}},
        {"outputs", Array{}},
        {"acceptanceCriteria", Array{}},
        {"workspace", text("workspace")},
        {"retry", *policy.find("defaultRetry")},
        {"timeoutMs", *policy.find("defaultTimeoutMs")},
        {"failurePolicy", "stop_run"},
        {"estimate", *definition.find("estimate")},
        {"executor", agent ? route() : Value()},
        {"dependencies", id_list(graph->dependency_order.at(id))},
        {"dependents", id_list(graph->dependents_order.at(id))},
        {"waveIndex", wave_of.at(id)},
        {"metadata", Object{}},
    });
  }
  const auto estimate = plan::compute_plan_estimate(nodes, waves);
  Object estimate_object;
  for (std::size_t k = 0; k < plan::kPlanEstimateKeys.size(); ++k) {
    const auto& value = estimate->values[k];
    estimate_object.insert_or_assign(std::string(plan::kPlanEstimateKeys[k]), value ? Value(*value) : Value());
  }

  plan::PlanResolutionRequest request;
  request.definition_id = "def-bench";
  request.objective = "Bench";
  request.policy = policy;
  request.budget = Object{};
  request.plan = Object{{"schemaVersion", 2},
                        {"planId", "plan-v2-00c0ffee"},
                        {"definitionId", "def-bench"},
                        {"definitionVersion", 1},
                        {"definitionSnapshot", std::move(snapshot)},
                        {"objective", "Bench"},
                        {"projectPath", "/work/repo"},
                        {"baseSha", nullptr},
                        {"policy", policy},
                        {"budget", Object{}},
                        {"nodes", std::move(nodes)},
                        {"edges", std::move(edges)},
                        {"waves", std::move(waves)},
                        {"estimate", std::move(estimate_object)}};
  return request;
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
