/*
 * Verifies a compiled plan against the run request and the definition snapshot it carries,
 * refusing at the first mismatch. resolve_plan_v2 drives the steps: document shape and identity
 * come first, then the match with the request, then node sets, graph, resolved nodes, routes,
 * topology and waves, and finally the estimate and its budget ceilings. PlanParts carries borrowed
 * pointers into the plan between the steps. Many steps read values without testing them again
 * because an earlier step has done so, so the order of calls is part of the contract.
 */
#include "orchestration/plan/plan_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_set>

#include "core/json/writer.hpp"
#include "core/white_space.hpp"
#include "orchestration/plan/executor_route.hpp"
#include "orchestration/plan/plan_estimate.hpp"
#include "orchestration/plan/plan_fields.hpp"
#include "orchestration/plan/plan_schedule.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/resolved_node_checks.hpp"
#include "orchestration/plan/run_policy.hpp"

namespace qz::orchestration::plan {
namespace {

constexpr std::array<std::string_view, 5> kNodeKinds = {"agent_task", "command_gate", "review_gate", "approval_gate",
                                                        "merge"};
// The closed list of budget fields. check_budget requires an integer for each of them except
// maxCostUsd, so a new key that may hold fractions needs an exception there.
constexpr std::array<std::string_view, 6> kBudgetKeys = {"maxSteps",        "maxNodeAttempts", "maxCostUsd",
                                                         "maxInputTokens", "maxOutputTokens", "maxDurationMs"};

// The parts of a plan the later steps work on.
struct PlanParts {
  // read_document fills the pointers, while plan_id stays empty until check_identity has run. All
  // of them refer into the request's plan, which must outlive this struct.
  const json::Value* snapshot = nullptr;
  const json::Array* nodes = nullptr;
  const json::Array* definition_nodes = nullptr;
  const json::Array* edges = nullptr;
  std::string_view plan_id;  // trimmed
};

Result<void> check_schema_version(const PlanResolutionRequest& request) {
  const json::Value* version = request.plan.find("schemaVersion");
  if (version == nullptr) return refuse("new orchestration plans require an explicit schemaVersion");
  // Version 1 gets its own message, apart from values such as 3, which are reported as
  // unsupported.
  if (is_integer_between(*version, 1, 1)) return refuse("new orchestration runs require schemaVersion 2");
  if (!is_integer_between(*version, 2, 2)) {
    return refuse(fmt::format("unsupported orchestration plan schemaVersion {}", json::to_string(*version)));
  }
  if (!request.definition_id || is_blank(*request.definition_id)) {
    return refuse("V2 runs must reference a durable definition");
  }
  return {};
}

Result<PlanParts> read_document(const json::Value& plan) {
  if (!plan.is_object()) return refuse("V2 plan must be an object");
  PlanParts parts;
  parts.snapshot = plan.find("definitionSnapshot");
  if (parts.snapshot == nullptr || !parts.snapshot->is_object()) {
    return refuse("V2 plan requires an object definitionSnapshot");
  }
  QZ_TRY(parts.nodes, array_field(plan, "nodes"));
  QZ_TRY(parts.definition_nodes, array_field(*parts.snapshot, "nodes"));
  QZ_TRY(parts.edges, array_field(plan, "edges"));
  QZ_TRY(const json::Array* snapshot_edges, array_field(*parts.snapshot, "edges"));
  // Since both edge lists are equal from here on, later steps read only the plan's list.
  if (!(*parts.edges == *snapshot_edges)) return refuse("V2 plan edges must exactly match definitionSnapshot.edges");
  // Equal sizes let check_node_order index both arrays with one counter. An empty plan is refused
  // even when the snapshot is empty too.
  if (parts.nodes->empty() || parts.nodes->size() != parts.definition_nodes->size()) {
    return refuse("V2 resolved nodes must be non-empty and match definitionSnapshot.nodes");
  }
  return parts;
}

Result<void> check_identity(const json::Value& plan, PlanParts& parts) {
  QZ_TRY(const std::string_view definition_id, required_text(plan, "definitionId"));
  QZ_TRY(parts.plan_id, required_text(plan, "planId"));
  // Only the namespace prefix, eight characters long, is tested here; the digits after it are
  // checked at the end of resolve_plan_v2.
  if (parts.plan_id.size() < 8 || !parts.plan_id.starts_with("plan-v2-")) {
    return refuse("V2 planId must use the plan-v2 namespace");
  }
  QZ_TRY(const std::string_view snapshot_id, required_text(*parts.snapshot, "id"));
  // required_text returns trimmed views, so the raw members are looked up again to see the
  // padding. They cannot be null, because required_text has just found a string under each key.
  if (!is_trimmed(*string_member(plan, "definitionId")) || !is_trimmed(*string_member(*parts.snapshot, "id"))) {
    return refuse("V2 definition ids must not contain surrounding whitespace");
  }
  if (definition_id != snapshot_id) return refuse("V2 plan definitionId does not match definitionSnapshot.id");
  const json::Value* version = plan.find("definitionVersion");
  if (version == nullptr || !is_positive_integer(*version)) return refuse("V2 plan definitionVersion must be positive");
  const json::Value* snapshot_version = parts.snapshot->find("version");
  // The integer test must come before the unchecked read. A snapshot version of 0 passes that test
  // but never matches, since the plan's version is positive.
  if (snapshot_version == nullptr || !is_non_negative_integer(*snapshot_version) ||
      snapshot_version->unsigned_unchecked() != version->unsigned_unchecked()) {
    return refuse("V2 plan definitionVersion does not match definitionSnapshot.version");
  }
  return {};
}

// Binds the plan to the run: objective, project path, base, policy and budget must equal the
// request's values, so later steps may use the request's budget in place of the plan's.
Result<void> check_request_binding(const PlanResolutionRequest& request, std::string_view project_path,
                                   const PlanParts& parts) {
  const json::Value& plan = request.plan;
  const std::string* objective = string_member(plan, "objective");
  // Only the request's side is trimmed. For a request objective of " fix " the plan must hold
  // "fix" exactly.
  if (objective == nullptr || *objective != trim_white_space(request.objective)) {
    return refuse("V2 plan objective does not match the durable run objective");
  }
  const std::string* path = string_member(plan, "projectPath");
  if (path == nullptr || *path != project_path) {
    return refuse("V2 plan projectPath does not match the durable run projectPath");
  }
  const json::Value* base_sha = plan.find("baseSha");
  // A request without a base is compared as null, and so is a plan without the key; the key check
  // at the end of resolve_plan_v2 covers a missing baseSha.
  const json::Value expected_base = request.base_sha ? json::Value(*request.base_sha) : json::Value();
  if (!((base_sha != nullptr ? *base_sha : json::Value()) == expected_base)) {
    return refuse("V2 plan baseSha does not match the durable run baseSha");
  }
  const json::Value* policy = plan.find("policy");
  if (policy == nullptr || !(*policy == request.policy)) return refuse("V2 plan policy does not match the durable run policy");
  const json::Value* budget = plan.find("budget");
  if (budget == nullptr || !(*budget == request.budget)) return refuse("V2 plan budget does not match the durable run budget");
  const json::Value* snapshot_budget = parts.snapshot->find("budget");
  // A snapshot without a budget counts as an empty object, so it matches only a request whose
  // budget is empty.
  if (!((snapshot_budget != nullptr ? *snapshot_budget : json::Value(json::Object{})) == request.budget)) {
    return refuse("V2 plan budget does not match definitionSnapshot.budget");
  }
  return {};
}

// Each limit is optional, but a key outside kBudgetKeys is refused, so a misspelt limit cannot go
// unnoticed.
Result<void> check_budget(const json::Value& budget, std::size_t node_count) {
  const json::Object* members = budget.as_object();
  if (members == nullptr) return refuse("V2 budget must be an object");
  for (const auto& [key, value] : *members) {
    if (std::find(kBudgetKeys.begin(), kBudgetKeys.end(), key) == kBudgetKeys.end()) {
      return refuse(fmt::format("unsupported V2 budget field {}", key));
    }
    if (!is_finite_non_negative_number(value)) {
      return refuse(fmt::format("V2 budget {} must be a finite non-negative number", key));
    }
    // Cost alone may have a fraction: maxCostUsd of 0.5 passes, maxSteps of 0.5 does not.
    if (key != "maxCostUsd" && !is_non_negative_integer(value)) {
      return refuse(fmt::format("V2 budget {} must be a non-negative integer", key));
    }
  }
  const json::Value* max_steps = budget.find("maxSteps");
  // The unchecked read relies on the loop above having proved the value a non-negative integer.
  // With maxSteps of 3, three nodes pass and four are refused.
  if (max_steps != nullptr && node_count > max_steps->unsigned_unchecked()) {
    return refuse("V2 node count exceeds budget.maxSteps");
  }
  return {};
}

// Checks the shape, id and kind of each resolved node and returns the set of ids, which
// derive_plan_graph later takes.
Result<IdSet> check_resolved_node_sets(const json::Array& nodes) {
  IdSet ids;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const json::Value& node = nodes[i];
    if (!node.is_object()) return refuse(fmt::format("V2 resolved nodes[{}] must be an object", i));
    if (!has_exact_keys(node, {"id", "title", "kind", "instructions", "command", "approvalPrompt", "inputs", "outputs",
                               "acceptanceCriteria", "workspace", "retry", "timeoutMs", "failurePolicy", "estimate",
                               "executor", "dependencies", "dependents", "waveIndex", "metadata"})) {
      return refuse(fmt::format("V2 resolved node at nodes[{}] has unexpected or missing compiler fields", i));
    }
    QZ_TRY(const std::string_view id, required_text(node, "id"));
    if (!is_trimmed(*string_member(node, "id"))) {
      return refuse(fmt::format("V2 resolved node id at nodes[{}] must not contain surrounding whitespace", i));
    }
    // The padding test above makes the trimmed view equal to the raw member, so later lookups by
    // the raw string find the same id.
    if (!ids.emplace(id).second) return refuse(fmt::format("duplicate V2 resolved node id {}", id));
    QZ_TRY(const std::string_view kind, required_text(node, "kind"));
    if (!is_trimmed(*string_member(node, "kind"))) {
      return refuse(fmt::format("V2 node {} kind must not contain surrounding whitespace", id));
    }
    if (std::find(kNodeKinds.begin(), kNodeKinds.end(), kind) == kNodeKinds.end()) {
      return refuse(fmt::format("V2 node {} has unsupported kind {} at nodes[{}]", id, kind, i));
    }
  }
  return ids;
}

// Accepts an ASCII letter followed by ASCII letters, digits, '-', '.' or '_'. "a.b-1" passes;
// "1a", "_a" and the empty string do not.
bool is_port_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return letter(c) || digit(c) || c == '-' || c == '.' || c == '_'; });
}

Result<PortTypes> read_port_list(const json::Value& node, std::string_view id, std::string_view field) {
  PortTypes ports;
  const json::Value* value = node.find(field);
  // An absent list means no ports, but a null one is refused below, since it is not an array.
  if (value == nullptr) return ports;
  const json::Array* items = value->as_array();
  if (items == nullptr) return refuse(fmt::format("V2 node {} field {} must be an array", id, field));
  for (std::size_t k = 0; k < items->size(); ++k) {
    const json::Value& port = (*items)[k];
    if (!port.is_object()) return refuse(fmt::format("V2 node {} {}[{}] must be an object", id, field, k));
    const std::string* name = string_member(port, "name");
    if (name == nullptr) return refuse(fmt::format("V2 node {} {}[{}].name must be a string", id, field, k));
    if (!is_port_name(*name)) {
      return refuse(fmt::format("V2 node {} {}[{}] has invalid port name {}", id, field, k, *name));
    }
    const std::string* type = string_member(port, "type");
    if (type == nullptr || is_blank(*type)) {
      return refuse(fmt::format("V2 node {} {}[{}].type must be a non-empty string", id, field, k));
    }
    // The flags are checked for type only; the returned map holds just name and type.
    for (std::string_view key : {"required", "external"}) {
      const json::Value* flag = port.find(key);
      if (flag != nullptr && !flag->is_bool()) {
        return refuse(fmt::format("V2 node {} {}[{}].{} must be boolean", id, field, k, key));
      }
    }
    // The type is stored as written, without trimming.
    if (!ports.emplace(*name, *type).second) {
      return refuse(fmt::format("V2 node {} has duplicate {} port {}", id, field, *name));
    }
  }
  return ports;
}

// Builds the port maps by node id from the definition's nodes. Inputs and outputs are read into
// separate maps, so one node may use the same port name once on each side.
Result<PortMaps> check_definition_node_sets(const json::Array& definition_nodes) {
  PortMaps ports;
  for (std::size_t i = 0; i < definition_nodes.size(); ++i) {
    const json::Value& node = definition_nodes[i];
    QZ_TRY(const std::string_view id, required_text(node, "id"));
    if (!is_trimmed(*string_member(node, "id"))) {
      return refuse(fmt::format("V2 definition node id at nodes[{}] must not contain surrounding whitespace", i));
    }
    if (ports.contains(id)) return refuse(fmt::format("duplicate V2 definitionSnapshot node id {}", id));
    QZ_TRY(PortTypes inputs, read_port_list(node, id, "inputs"));
    QZ_TRY(PortTypes outputs, read_port_list(node, id, "outputs"));
    ports.emplace(std::string(id), NodePorts{std::move(inputs), std::move(outputs)});
  }
  return ports;
}

// Needs the equal sizes from read_document and the string ids proved by the two node set checks,
// because it indexes and dereferences without testing. Passing it also shows that both lists hold
// the same ids: [a, b] against [b, a] is refused at the first position.
Result<void> check_node_order(const json::Array& nodes, const json::Array& definition_nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (*string_member(nodes[i], "id") != *string_member(definition_nodes[i], "id")) {
      return refuse("V2 resolved node order does not match definitionSnapshot nodes");
    }
  }
  return {};
}

Result<void> check_policy_flags(const json::Value& policy, bool& require_verification, bool& require_merge_approval) {
  const json::Value* verification = policy.find("requireVerificationForWrites");
  if (verification == nullptr || !verification->is_bool()) return refuse("V2 verification policy disappeared");
  const json::Value* merge_approval = policy.find("requireMergeApproval");
  if (merge_approval == nullptr || !merge_approval->is_bool()) return refuse("V2 merge approval policy disappeared");
  // Both flags are written only after both have been read, so a refusal leaves the caller's values
  // as they were.
  require_verification = *verification->as_bool();
  require_merge_approval = *merge_approval->as_bool();
  return {};
}

// Stricter than ==, which treats 0.0 and -0.0 as equal; here their differing sign bits count as a
// mismatch.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Recomputes the estimate and requires the plan to carry the same one, key by key. It returns the
// computed values, so the ceilings are checked against numbers that do not come from the plan's
// own estimate.
Result<PlanEstimate> check_plan_estimate(const json::Value& plan, const PlanParts& parts) {
  // `waves` is dereferenced without a test, so it must already be known to be an array.
  // resolve_plan_v2 calls check_plan_waves first; keep that order.
  QZ_TRY(const PlanEstimate native, compute_plan_estimate(*parts.nodes, *plan.find("waves")->as_array()));
  const json::Value* estimate = plan.find("estimate");
  if (estimate == nullptr || !estimate->is_object()) return refuse("V2 plan estimate must be an object");
  const json::Object& members = *estimate->as_object();
  if (members.size() != kPlanEstimateKeys.size() ||
      std::any_of(members.begin(), members.end(), [](const json::Object::Entry& member) {
        return std::find(kPlanEstimateKeys.begin(), kPlanEstimateKeys.end(), member.first) == kPlanEstimateKeys.end();
      })) {
    return refuse("V2 plan estimate has unexpected or missing fields");
  }
  for (std::size_t k = 0; k < kPlanEstimateKeys.size(); ++k) {
    const json::Value* value = members.find(kPlanEstimateKeys[k]);
    if (value == nullptr) return refuse(fmt::format("V2 plan estimate is missing {}", kPlanEstimateKeys[k]));
    const std::optional<double>& expected = native.values[k];
    // An unknown value must be written as an explicit null. A 0 in its place is refused, and so is
    // a null where the value is known.
    const bool matches = expected ? value->is_number() && same_bits(*value->as_f64(), *expected) : value->is_null();
    if (!matches) return refuse(fmt::format("V2 plan estimate {} differs from the native estimate", kPlanEstimateKeys[k]));
  }
  return native;
}

Result<void> check_budget_ceilings(const json::Value& budget, const PlanEstimate& estimate) {
  struct Ceiling {
    std::string_view budget_key;
    std::string_view estimate_key;
    std::size_t index;
  };
  // Each index is the position of estimate_key in kPlanEstimateKeys, for example 1 for
  // maximumInputTokens. Reordering those keys means changing these numbers too, or a limit would
  // be held against the wrong value.
  constexpr std::array<Ceiling, 4> kCeilings = {{{"maxCostUsd", "maximumCostUsd", 7},
                                                 {"maxInputTokens", "maximumInputTokens", 1},
                                                 {"maxOutputTokens", "maximumOutputTokens", 3},
                                                 {"maxDurationMs", "maximumDurationMs", 5}}};
  for (const Ceiling& ceiling : kCeilings) {
    const std::optional<double> limit = finite_non_negative(budget.find(ceiling.budget_key));
    if (!limit) continue;
    const std::optional<double>& maximum = estimate.values[ceiling.index];
    // A limit with an unknown maximum is refused rather than passed, since nothing shows that the
    // plan stays within it. Without a limit, an unknown maximum is accepted.
    if (!maximum) {
      return refuse(fmt::format("V2 budget {} cannot be enforced because its estimate is unknown", ceiling.budget_key));
    }
    // Reaching the limit is allowed: for a limit of 10, a maximum of 10 passes and 10.5 is
    // refused.
    if (*maximum > *limit) {
      return refuse(fmt::format("V2 estimate {} exceeds budget {}", ceiling.estimate_key, ceiling.budget_key));
    }
  }
  return {};
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

Result<void> resolve_plan_v2(const PlanResolutionRequest& request, std::string_view project_path) {
  const json::Value& plan = request.plan;
  QZ_TRY_VOID(check_schema_version(request));
  QZ_TRY(PlanParts parts, read_document(plan));
  QZ_TRY_VOID(check_identity(plan, parts));
  QZ_TRY_VOID(check_request_binding(request, project_path, parts));
  QZ_TRY_VOID(check_budget(request.budget, parts.nodes->size()));

  // The policy is resolved afresh from the snapshot. As check_request_binding has matched the
  // plan's policy with the request's, equality here ties all three together.
  QZ_TRY(const json::Value policy, resolve_run_policy(*parts.snapshot));
  const json::Value* plan_policy = plan.find("policy");
  if (plan_policy == nullptr || !(*plan_policy == policy)) {
    return refuse("V2 resolved policy differs from definitionSnapshot.policy");
  }
  if (!policy.is_object()) return refuse("V2 resolved policy must be an object");

  QZ_TRY(const IdSet resolved_ids, check_resolved_node_sets(*parts.nodes));
  QZ_TRY(const PortMaps ports, check_definition_node_sets(*parts.definition_nodes));
  QZ_TRY_VOID(check_node_order(*parts.nodes, *parts.definition_nodes));
  // Takes the definition's nodes, not the resolved ones, so the resolved nodes can then be checked
  // against a graph that was derived without them.
  QZ_TRY(const PlanGraph graph, derive_plan_graph(*parts.definition_nodes, *parts.edges, resolved_ids, ports, policy));

  // Used when the snapshot has no budget, which gives it the same meaning as in
  // check_request_binding: an empty object.
  static const json::Value kNoBudget = json::Object{};
  const json::Value* snapshot_budget = parts.snapshot->find("budget");
  const ResolvedNodeContext context{graph, policy, request.budget,
                                    snapshot_budget != nullptr ? *snapshot_budget : kNoBudget};
  NodeMap resolved;
  resolved.reserve(parts.nodes->size());
  // Iterating by reference matters: the map stores the address of each node inside the plan, and a
  // loop copy would leave those pointers dangling.
  for (const json::Value& node : *parts.nodes) {
    QZ_TRY_VOID(check_resolved_node(node, context));
    resolved.emplace(*string_member(node, "id"), &node);
  }
  // Needs the complete `resolved` map, so it runs after the loop and not inside it.
  QZ_TRY_VOID(check_route_independence(*parts.definition_nodes, resolved, graph.incoming));
  // These starting values are never used for a decision, because check_policy_flags either
  // overwrites both or refuses.
  bool require_verification = true;
  bool require_merge_approval = true;
  QZ_TRY_VOID(check_policy_flags(policy, require_verification, require_merge_approval));
  QZ_TRY_VOID(check_plan_topology(graph, require_verification, require_merge_approval));
  QZ_TRY_VOID(check_plan_waves(graph, plan, resolved, policy));
  QZ_TRY(const PlanEstimate estimate, check_plan_estimate(plan, parts));
  QZ_TRY_VOID(check_budget_ceilings(request.budget, estimate));

  // The full key set is tested this late, so a plan that also fails an earlier step gets that
  // step's message instead.
  if (!has_exact_keys(plan, {"schemaVersion", "planId", "definitionId", "definitionVersion", "definitionSnapshot",
                             "objective", "projectPath", "baseSha", "policy", "budget", "nodes", "edges", "waves",
                             "estimate"})) {
    return refuse("V2 plan has unexpected or missing compiler output fields");
  }
  // Eight prefix characters and eight digits make 16, and the scan starts after the prefix that
  // check_identity has matched. "plan-v2-0a1b2c3d" passes; "plan-v2-0A1B2C3D" does not, because
  // is_lower_hex refuses capitals.
  if (parts.plan_id.size() != 16 || !std::all_of(parts.plan_id.begin() + 8, parts.plan_id.end(), is_lower_hex)) {
    return refuse("V2 planId must contain the compiler's eight lowercase hexadecimal digits");
  }
  return {};
}

}  // namespace qz::orchestration::plan
