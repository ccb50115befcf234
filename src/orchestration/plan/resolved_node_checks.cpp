/*
 * Rebuilds what a resolved node should contain from its definition node, the policy defaults and
 * the graph, and refuses at the first difference. check_resolved_node finds the definition by id,
 * settles the kind, then runs the groups of checks in a fixed order, each returning early on a
 * refusal. A group mostly compares first and tests ranges and kind rules afterwards, so those
 * tests hold for the definition and the resolved node alike. Later groups lean on earlier ones:
 * check_workspace reads only the resolved node because check_texts has already matched its
 * workspace with the definition.
 */
#include "orchestration/plan/resolved_node_checks.hpp"

#include <fmt/format.h>

#include <array>

#include "core/white_space.hpp"
#include "orchestration/plan/executor_route.hpp"
#include "orchestration/plan/plan_fields.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"

namespace qz::orchestration::plan {
namespace {

// The result is a reference, so `fallback` must outlive its use. The function-local statics below
// exist for that; a temporary passed here would dangle once the calling statement ends.
const json::Value& value_or(const json::Value* value, const json::Value& fallback) {
  return value != nullptr ? *value : fallback;
}

const json::Value& null_value() {
  static const json::Value kNull;
  return kNull;
}
const json::Value& empty_array() {
  static const json::Value kEmpty = json::Array{};
  return kEmpty;
}
const json::Value& empty_object() {
  static const json::Value kEmpty = json::Object{};
  return kEmpty;
}

// A key missing from the resolved node is a difference even when the expected value is null, so a
// node has to write such a key out as null.
bool differs(const json::Value* resolved, const json::Value& expected) {
  return resolved == nullptr || !(*resolved == expected);
}

// These kinds need instructions, a workspace and an executor; for other kinds check_executor
// demands a null executor.
bool is_agent_kind(std::string_view kind) { return kind == "agent_task" || kind == "review_gate"; }

// Compares title, texts, ports, criteria and workspace with the definition, then applies the rules
// on which kind needs which text.
Result<void> check_texts(std::string_view id, std::string_view kind, const json::Value& node,
                         const json::Value& definition) {
  const std::string* title = string_member(definition, "title");
  if (title == nullptr || is_blank(*title)) return refuse(fmt::format("V2 definition node {} title is required", id));
  // Blankness is judged on the trimmed title, but the comparison is exact: an authored " Build "
  // must be carried with its spaces.
  const std::string* resolved_title = string_member(node, "title");
  if (resolved_title == nullptr || *resolved_title != *title) {
    return refuse(fmt::format("V2 node {} title differs from definitionSnapshot", id));
  }
  // The slots follow kTextKeys, and the kind rules at the end of this function read them by index,
  // so a reordering of the keys must be matched there.
  std::array<json::Value, 3> texts;
  constexpr std::array<std::string_view, 3> kTextKeys = {"instructions", "command", "approvalPrompt"};
  for (std::size_t k = 0; k < kTextKeys.size(); ++k) {
    QZ_TRY(texts[k], read_node_text(definition, kTextKeys[k]));
    if (differs(node.find(kTextKeys[k]), texts[k])) {
      return refuse(fmt::format("V2 node {} {} differs from definitionSnapshot", id, kTextKeys[k]));
    }
  }
  for (std::string_view key : {"inputs", "outputs"}) {
    const json::Value* ports = definition.find(key);
    // Only an absent list falls back to the empty array; an authored null is refused as not being
    // an array.
    if (ports != nullptr && !ports->is_array()) {
      return refuse(fmt::format("V2 definition node {} {} must be an array", id, key));
    }
    if (differs(node.find(key), value_or(ports, empty_array()))) {
      return refuse(fmt::format("V2 node {} {} differs from definitionSnapshot", id, key));
    }
  }
  json::Array criteria;
  if (const json::Value* authored = definition.find("acceptanceCriteria")) {
    const json::Array* items = authored->as_array();
    if (items == nullptr) return refuse(fmt::format("V2 definition node {} acceptanceCriteria must be an array", id));
    for (const json::Value& item : *items) {
      const std::string* text = item.as_string();
      if (text == nullptr) return refuse(fmt::format("V2 definition node {} acceptanceCriteria must contain strings", id));
      // Criteria are compared in their trimmed form with blank ones dropped, order and repeats
      // kept: authored [" a ", "  ", "b"] expects ["a", "b"].
      const std::string_view trimmed = trim_white_space(*text);
      if (!trimmed.empty()) criteria.emplace_back(trimmed);
    }
  }
  if (differs(node.find("acceptanceCriteria"), json::Value(std::move(criteria)))) {
    return refuse(fmt::format("V2 node {} acceptanceCriteria differs from definitionSnapshot", id));
  }
  // Absent and null count as the same here on both sides, unlike the comparisons made through
  // differs.
  if (!(value_or(node.find("workspace"), null_value()) == value_or(definition.find("workspace"), null_value()))) {
    return refuse(fmt::format("V2 node {} workspace differs from definitionSnapshot", id));
  }
  // The texts already match the node at this point, so testing the definition's values covers the
  // resolved node too.
  if (is_agent_kind(kind) && texts[0].is_null()) return refuse(fmt::format("V2 agent node {} requires instructions", id));
  if (kind == "command_gate" && texts[1].is_null()) return refuse(fmt::format("V2 command gate {} requires a command", id));
  if (kind == "approval_gate" && texts[2].is_null()) {
    return refuse(fmt::format("V2 approval gate {} requires a prompt", id));
  }
  return {};
}

// Works out the retry, timeout and failure policy the node should carry, compares each with the
// node, and checks that the values are in range.
Result<void> check_retry_and_timeout(std::string_view id, const json::Value& node, const json::Value& definition,
                                     const ResolvedNodeContext& context) {
  const json::Value* defaults = context.policy.find("defaultRetry");
  if (defaults == nullptr || !defaults->is_object()) return refuse("V2 resolved defaultRetry disappeared");
  QZ_TRY(const json::Value* authored, optional_object_field(definition, "retry"));
  json::Object retry;
  // The merge goes key by key, with the policy default filling only absent keys: {maxAttempts: 5}
  // over defaults 2, 1000, "exponential" expects 5, 1000, "exponential". An authored null is
  // present, so it stays and fails the validity test below.
  for (std::string_view key : {"maxAttempts", "backoffMs", "backoff"}) {
    const json::Value* value = authored != nullptr ? authored->find(key) : nullptr;
    if (value == nullptr) value = defaults->find(key);
    if (value == nullptr) return refuse("V2 resolved retry is incomplete");
    retry.insert_or_assign(std::string(key), *value);
  }
  const json::Value expected_retry(std::move(retry));
  if (differs(node.find("retry"), expected_retry)) {
    return refuse(fmt::format("V2 node {} retry differs from definitionSnapshot", id));
  }
  // The dereferences of find here and below hold because the loop has either stored all three keys
  // or returned.
  const json::Value& max_attempts = *expected_retry.find("maxAttempts");
  const std::string* backoff = string_member(expected_retry, "backoff");
  // Authored values enter the merge without a range test, so they are tested here.
  if (!is_integer_between(max_attempts, 1, 20) || !is_non_negative_integer(*expected_retry.find("backoffMs")) ||
      backoff == nullptr || (*backoff != "exponential" && *backoff != "fixed")) {
    return refuse(fmt::format("V2 node {} retry is invalid", id));
  }
  // The unchecked read of max_attempts relies on the range test just above. A budget of 3 accepts
  // 3 attempts and refuses 4.
  const json::Value* budget_attempts = context.run_budget.find("maxNodeAttempts");
  if (budget_attempts != nullptr && is_non_negative_integer(*budget_attempts) &&
      budget_attempts->unsigned_unchecked() < max_attempts.unsigned_unchecked()) {
    return refuse(fmt::format("V2 node {} retry exceeds budget.maxNodeAttempts", id));
  }

  const json::Value* timeout = definition.find("timeoutMs");
  // The default applies only when the key is absent; an authored null is kept and then fails the
  // range test of 1 second to 24 hours.
  if (timeout == nullptr) timeout = context.policy.find("defaultTimeoutMs");
  if (timeout == nullptr) return refuse("V2 resolved timeout disappeared");
  if (differs(node.find("timeoutMs"), *timeout)) {
    return refuse(fmt::format("V2 node {} timeoutMs differs from definitionSnapshot", id));
  }
  if (!is_integer_between(*timeout, 1000, 86400000)) return refuse(fmt::format("V2 node {} timeoutMs is invalid", id));

  // Static because failure_policy below may be a reference to it.
  static const json::Value kStopRun = "stop_run";
  const json::Value& failure_policy = value_or(definition.find("failurePolicy"), kStopRun);
  const std::string* policy_text = failure_policy.as_string();
  // An unknown or non-string authored value gets the same refusal as a mismatch. The null test on
  // policy_text has to stay ahead of the dereferences.
  if (policy_text == nullptr ||
      (*policy_text != "stop_run" && *policy_text != "continue" && *policy_text != "skip_dependents") ||
      differs(node.find("failurePolicy"), failure_policy)) {
    return refuse(fmt::format("V2 node {} failurePolicy differs from definitionSnapshot", id));
  }
  return {};
}

// Both objects default to {} when absent, while an authored null is refused as not being an
// object.
Result<void> check_estimate_and_metadata(std::string_view id, const json::Value& node, const json::Value& definition) {
  const json::Value& estimate = value_or(definition.find("estimate"), empty_object());
  if (!estimate.is_object()) return refuse(fmt::format("V2 definition node {} estimate must be an object", id));
  // Unknown keys are refused together with bad values. Zero and fractions pass, so durationMs 1.5
  // is valid.
  for (const auto& [key, value] : *estimate.as_object()) {
    if ((key != "durationMs" && key != "inputTokens" && key != "outputTokens") ||
        !is_finite_non_negative_number(value)) {
      return refuse(fmt::format("V2 definition node {} estimate.{} is invalid", id, key));
    }
  }
  if (differs(node.find("estimate"), estimate)) {
    return refuse(fmt::format("V2 node {} estimate differs from definitionSnapshot", id));
  }
  // The contents of metadata are free; only its being an object and its equality with the node are
  // checked.
  const json::Value& metadata = value_or(definition.find("metadata"), empty_object());
  if (!metadata.is_object()) return refuse(fmt::format("V2 definition node {} metadata must be an object", id));
  if (differs(node.find("metadata"), metadata)) {
    return refuse(fmt::format("V2 node {} metadata differs from definitionSnapshot", id));
  }
  return {};
}

// Checks the access rules of the kind first, then the shape of the policy, then the rules for
// writers, so each step can rely on what the earlier ones have ruled out.
Result<void> check_workspace(std::string_view id, std::string_view kind, const json::Value& node,
                             const ResolvedNodeContext& context) {
  const json::Value* workspace = node.find("workspace");
  // A workspace that is not an object leaves access unset, which the shape test below turns into a
  // refusal unless the workspace is null.
  const std::string* access = workspace != nullptr ? string_member(*workspace, "access") : nullptr;
  // Write access belongs to agent_task alone; a review_gate is an agent kind but may not write.
  if (kind != "agent_task" && access != nullptr && *access == "write") {
    return refuse(fmt::format("V2 coordinator/review node {} must not have write authority", id));
  }
  if (kind == "command_gate" && (access == nullptr || *access != "read_only")) {
    return refuse(fmt::format("V2 command gate {} must be read_only", id));
  }
  if (workspace != nullptr && !workspace->is_null()) {
    const std::string* isolation = string_member(*workspace, "isolation");
    if (access == nullptr || (*access != "write" && *access != "read_only") || isolation == nullptr ||
        (*isolation != "worktree" && *isolation != "shared")) {
      return refuse(fmt::format("V2 node {} has an invalid workspace policy", id));
    }
    const json::Value* scope = workspace->find("writeScope");
    if (scope != nullptr && !scope->is_null() && !scope->is_array()) {
      return refuse(fmt::format("V2 node {} workspace.writeScope must be an array or null", id));
    }
    // A read-only node may omit writeScope or give null or an empty array, since none of these
    // names a file.
    if (*access == "read_only" && scope != nullptr && scope->is_array() && !scope->as_array()->empty()) {
      return refuse(fmt::format("V2 read-only node {} cannot declare writeScope", id));
    }
    if (*access == "write") {
      // A writer must spell its scope out. node_write_scope would read an absent key as
      // unrestricted, so the absence is refused here and broad access takes an explicit null,
      // which in turn needs a worktree.
      if (scope == nullptr) {
        return refuse(fmt::format("V2 writer {} must declare workspace.writeScope as an exact array or null", id));
      }
      if (scope->is_null() && *isolation != "worktree") {
        return refuse(fmt::format("V2 broad writer {} requires worktree isolation", id));
      }
      if (scope->is_array() && scope->as_array()->empty()) {
        return refuse(fmt::format("V2 writer {} cannot declare an empty writeScope", id));
      }
      // Called for its refusal of invalid paths; the scope itself is not used here.
      QZ_TRY_VOID(node_write_scope(node));
      const json::Value* shared_allowed = context.policy.find("allowSharedWriters");
      // The flag must be exactly true: an absent or non-boolean value does not permit a shared
      // writer.
      if (*isolation == "shared" && !(shared_allowed != nullptr && shared_allowed->as_bool() == std::optional(true))) {
        return refuse(fmt::format("V2 writer {} cannot use a shared workspace", id));
      }
    }
  }
  // Other kinds, such as approval_gate, may leave the workspace out or null.
  if ((is_agent_kind(kind) || kind == "command_gate") && (workspace == nullptr || workspace->is_null())) {
    return refuse(fmt::format("V2 node {} requires an explicit workspace policy", id));
  }
  return {};
}

// Settles whether the kind may have an executor at all, and leaves the comparison of the two
// objects to check_executor_route.
Result<void> check_executor(std::string_view id, std::string_view kind, const json::Value& node,
                            const json::Value& definition, const ResolvedNodeContext& context) {
  QZ_TRY(const json::Value* authored, optional_object_field(definition, "executor"));
  const json::Value* resolved = node.find("executor");
  if (!is_agent_kind(kind)) {
    if (authored != nullptr) return refuse(fmt::format("V2 coordinator node {} cannot declare an executor", id));
    // The key has to be present and null; leaving it out is refused with a message of its own.
    if (resolved == nullptr) return refuse(fmt::format("V2 coordinator node {} requires a null executor", id));
    if (!resolved->is_null()) return refuse(fmt::format("V2 coordinator node {} cannot declare an executor", id));
    return {};
  }
  if (authored == nullptr || resolved == nullptr || !resolved->is_object()) {
    return refuse(fmt::format("V2 agent node {} requires authored and resolved executors", id));
  }
  return check_executor_route(id, definition, *authored, *resolved,
                              RouteContext{context.policy, context.run_budget, context.snapshot_budget});
}

// The lists are compared element by element, so order counts: [b, a] is refused where the graph
// gives [a, b]. Both order maps must hold an entry for `id`, because the result of find is
// dereferenced directly.
Result<void> check_dependency_lists(std::string_view id, const json::Value& node, const PlanGraph& graph) {
  QZ_TRY(const std::vector<std::string_view> dependencies, node_id_list(node, id, "dependencies"));
  if (!std::ranges::equal(dependencies, graph.dependency_order.find(id)->second)) {
    return refuse(fmt::format("V2 node {} dependencies do not match deterministic compiler order", id));
  }
  QZ_TRY(const std::vector<std::string_view> dependents, node_id_list(node, id, "dependents"));
  if (!std::ranges::equal(dependents, graph.dependents_order.find(id)->second)) {
    return refuse(fmt::format("V2 node {} dependents do not match deterministic compiler order", id));
  }
  return {};
}

}  // namespace

// The node must already be known to have a string `id` and a `kind`, since both are dereferenced
// without a test. The graph must come from the same snapshot, or the lookup refuses.
Result<void> check_resolved_node(const json::Value& node, const ResolvedNodeContext& context) {
  const std::string_view id = *string_member(node, "id");
  const auto found = context.graph.definition_nodes.find(id);
  if (found == context.graph.definition_nodes.end()) {
    return refuse(fmt::format("V2 snapshot node {} disappeared", id));
  }
  const json::Value& definition = *found->second;
  const json::Value& kind_value = *node.find("kind");
  // The kind is matched before the groups run because several of them choose their rules by it.
  // The match also has to show a string for the as_string dereference that follows, which
  // therefore rests on the caller's checks of `kind`.
  if (differs(definition.find("kind"), kind_value)) {
    return refuse(fmt::format("V2 node {} kind differs from definitionSnapshot", id));
  }
  const std::string_view kind = *kind_value.as_string();
  // The order decides which refusal is reported when several apply, and check_texts must stay
  // ahead of check_workspace, which does not look at the definition.
  QZ_TRY_VOID(check_texts(id, kind, node, definition));
  QZ_TRY_VOID(check_retry_and_timeout(id, node, definition, context));
  QZ_TRY_VOID(check_estimate_and_metadata(id, node, definition));
  QZ_TRY_VOID(check_workspace(id, kind, node, context));
  QZ_TRY_VOID(check_executor(id, kind, node, definition, context));
  return check_dependency_lists(id, node, context.graph);
}

}  // namespace qz::orchestration::plan
