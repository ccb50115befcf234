/*
 * Builds a complete plan request in memory whose derived parts agree with its nodes and edges.
 * generated_plan_request makes the definition nodes and edges from the group number, resolves the
 * policy from their snapshot and derives the dependency graph. It then cuts that graph into waves,
 * fills the compiled nodes from graph and waves, and computes the estimate from both. Each step
 * reads the results of earlier ones, so their order matters. The small helpers keep no state, and
 * a graph that cannot be derived aborts the program.
 */
#pragma once
// A compiled version 2 plan as the compiler would write it, for the
// orchestration benchmarks: `groups` groups of five nodes (a writer with a
// 4-path scope, a command gate, a review gate, an approval gate and a
// read-only follow-up task), five edges inside each group and five to the
// next, writers of every fifth group sharing one path. Its derived parts come
// from the same derivation the verification runs.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"
#include "orchestration/plan/plan_estimate.hpp"
#include "orchestration/plan/plan_resolution.hpp"
#include "orchestration/plan/plan_schedule.hpp"
#include "orchestration/plan/run_policy.hpp"

namespace orchestration_bench {

namespace plan = qz::orchestration::plan;
using qz::json::Array;
using qz::json::Object;
using qz::json::Value;

inline std::string group_id(const char* role, int group) { return std::string(role) + "-" + std::to_string(group); }

// For group 7 the scope is a.rs, b.rs and c.rs under src/g7 plus shared/s2.rs, since 7 % 5 = 2;
// groups 2 and 12 name that same shared file. Nodes that don't write get no writeScope key at all.
inline Value workspace(bool writer, int group) {
  if (!writer) return Object{{"access", "read_only"}, {"isolation", "worktree"}};
  Array scope;
  for (const char* file : {"a.rs", "b.rs", "c.rs"}) scope.emplace_back("src/g" + std::to_string(group) + "/" + file);
  scope.emplace_back("shared/s" + std::to_string(group % 5) + ".rs");
  return Object{{"access", "write"}, {"isolation", "worktree"}, {"writeScope", std::move(scope)}};
}

inline Value definition_node(const std::string& id, const char* kind, int group) {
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
  // The id decides the access: only ids beginning with "writer" get a write scope, so renaming
  // that role would make its nodes read-only. Approval gates get no workspace.
  if (k != "approval_gate") node.insert_or_assign("workspace", workspace(id.starts_with("writer"), group));
  return Value(std::move(node));
}

inline Value route() {
  // At these prices a node estimated at 4000 input and 1500 output tokens comes to 0.012 + 0.0225
  // = 0.0345 USD.
  return Object{{"agentId", "claude_code"},    {"modelId", "m-large"},
                {"modelTier", "balanced"},     {"effort", nullptr},
                {"permissionProfile", "guarded"},
                {"requiredCapabilities", Array{"interrupt", "permission_control"}},
                {"inputUsdPerMillionTokens", 3}, {"outputUsdPerMillionTokens", 15}};
}

inline Value id_list(const std::vector<std::string>& ids) { return Array(ids.begin(), ids.end()); }

// A plan exactly as the compiler would write it, its derived parts taken from
// the same derivation the verification runs.
inline plan::PlanResolutionRequest generated_plan_request(int groups, const std::string& project_path) {
  Array definition_nodes;
  Array edges;
  for (int g = 0; g < groups; ++g) {
    definition_nodes.push_back(definition_node(group_id("writer", g), "agent_task", g));
    definition_nodes.push_back(definition_node(group_id("check", g), "command_gate", g));
    definition_nodes.push_back(definition_node(group_id("review", g), "review_gate", g));
    definition_nodes.push_back(definition_node(group_id("approve", g), "approval_gate", g));
    definition_nodes.push_back(definition_node(group_id("follow", g), "agent_task", g));
  }
  // The id is the number of edges so far (e0, e1 and so on), unique because edges are only
  // appended. Reordering the calls renames the edges.
  auto add_edge = [&](const std::string& from, const std::string& to) {
    edges.push_back(Object{{"id", "e" + std::to_string(edges.size())}, {"from", from}, {"to", to}});
  };
  for (int g = 0; g < groups; ++g) {
    add_edge(group_id("writer", g), group_id("check", g));
    add_edge(group_id("writer", g), group_id("review", g));
    add_edge(group_id("check", g), group_id("approve", g));
    add_edge(group_id("review", g), group_id("approve", g));
    add_edge(group_id("approve", g), group_id("follow", g));
  }
  // Stops one group early because every edge here leads into group g + 1. Edges only run forward,
  // within a group or to a later one, so the graph has no cycle.
  for (int g = 0; g + 1 < groups; ++g) {
    add_edge(group_id("follow", g), group_id("writer", g + 1));
    add_edge(group_id("follow", g), group_id("check", g + 1));
    add_edge(group_id("follow", g), group_id("review", g + 1));
    add_edge(group_id("approve", g), group_id("writer", g + 1));
    add_edge(group_id("approve", g), group_id("follow", g + 1));
  }
  // Reaches approve-6 at g = 4, so fewer than seven groups would leave edges to nodes that don't
  // exist. With 30 groups the total is 150 + 145 + 5 = 300 edges, with 10 it is 50 + 45 + 5 = 100.
  for (int g = 0; g < 5; ++g) add_edge(group_id("follow", g), group_id("approve", g + 2));

  // Nodes and edges are copied into the snapshot, as both are still needed below.
  Value snapshot = Object{{"id", "def-bench"}, {"version", 1}, {"nodes", definition_nodes}, {"edges", edges}};
  const Value policy = *plan::resolve_run_policy(snapshot);
  plan::IdSet ids;
  plan::PortMaps ports;
  for (const Value& node : definition_nodes) {
    ids.insert(*node.find("id")->as_string());
    // Each node gets an entry with no ports, as the plan declares no inputs or outputs.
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
  // Must be above 0, or the chunk loop below would never advance.
  const std::size_t limit = policy.find("maxConcurrency")->unsigned_unchecked();
  // Every round finishes at least one node as long as the graph has no cycle, and that is what
  // ends the loop.
  while (done.size() < graph->ids.size()) {
    std::vector<std::string> ready;
    for (const std::string& id : graph->ids) {
      if (done.contains(id)) continue;
      // A node without dependencies keeps this true and is ready in the first round.
      bool all_done = true;
      for (const std::string& dependency : graph->incoming.at(id)) all_done = all_done && done.contains(dependency);
      if (all_done) ready.push_back(id);
    }
    // With a limit of 4, ten ready nodes become chunks of 4, 4 and 2, each a wave of its own. A
    // new round starts a new wave even if the last chunk had room.
    for (std::size_t start = 0; start < ready.size(); start += limit) {
      std::vector<std::string> chunk(ready.begin() + static_cast<std::ptrdiff_t>(start),
                                     ready.begin() + static_cast<std::ptrdiff_t>(std::min(ready.size(), start + limit)));
      // Read before the push_back, the size of waves is the index the new wave is about to get.
      for (const std::string& id : chunk) wave_of[id] = waves.size();
      waves.push_back(Object{{"index", waves.size()}, {"nodeIds", id_list(chunk)}});
    }
    // Marked only after the whole round is cut, so no node shares a round with one it depends on.
    for (const std::string& id : ready) done.insert(id);
  }

  Array nodes;
  for (const Value& definition : definition_nodes) {
    const std::string& id = *definition.find("id")->as_string();
    const std::string& kind = *definition.find("kind")->as_string();
    const bool agent = kind == "agent_task" || kind == "review_gate";
    // A key the definition lacks becomes null, so compiled nodes all carry the same keys, such as
    // a null command on an agent task.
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
    // An estimate without a value is written as null rather than left out.
    const auto& value = estimate->values[k];
    estimate_object.insert_or_assign(std::string(plan::kPlanEstimateKeys[k]), value ? Value(*value) : Value());
  }

  plan::PlanResolutionRequest request;
  request.definition_id = "def-bench";
  request.objective = "Bench";
  request.policy = policy;
  request.budget = Object{};
  // The snapshot, nodes, edges, waves and estimate are moved in here and must not be read
  // afterwards. The policy is copied, so the request and its plan hold equal ones.
  request.plan = Object{{"schemaVersion", 2},
                        {"planId", "plan-v2-00c0ffee"},
                        {"definitionId", "def-bench"},
                        {"definitionVersion", 1},
                        {"definitionSnapshot", std::move(snapshot)},
                        {"objective", "Bench"},
                        {"projectPath", project_path},
                        {"baseSha", nullptr},
                        {"policy", policy},
                        {"budget", Object{}},
                        {"nodes", std::move(nodes)},
                        {"edges", std::move(edges)},
                        {"waves", std::move(waves)},
                        {"estimate", std::move(estimate_object)}};
  return request;
}

}  // namespace orchestration_bench
