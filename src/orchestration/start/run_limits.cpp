/*
 * Applies the limits held in a run's record and plan, and supplies the run's project key. The
 * budget and retry checks work on the run already in memory, while restore_run_project_key queries
 * the run's row and may write to it. check_retry_limit gathers three optional limits, passes each
 * through persisted_positive_integer and compares the smallest with the number of the next
 * attempt.
 */
#include "orchestration/start/run_limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::orchestration {
namespace run_limits_detail {

// The member of an object; nullptr when missing or `object` is no object
// (a limit that has nowhere to live is absent).
const json::Value* object_member(const json::Value* object, std::string_view key) {
  return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

// An entry whose id is missing or not a string is passed over, and the first of several equal ids
// wins. The pointer refers into `nodes`.
const json::Value* persisted_node(const json::Array& nodes, std::string_view node_id) {
  for (const json::Value& node : nodes) {
    const json::Value* id = node.find("id");
    if (id != nullptr && id->is_string() && *id->as_string() == node_id) return &node;
  }
  return nullptr;
}

}  // namespace run_limits_detail

Result<double> run_budget_limit(const OrchestrationRun& run, std::string_view key) {
  const json::Value* frozen = run.plan.find("budget");
  // The two budgets are compared whole, so a difference in one member refuses the limits under all
  // the others too. A plan without a budget is refused in the same way.
  if (frozen == nullptr || *frozen != run.budget) {
    return fail(invalid_orchestration_request("frozen V2 plan budget differs from the durable run budget"));
  }
  if (const auto limit = plan::finite_non_negative(run.budget.find(key))) return *limit;
  return fail(invalid_orchestration_request(fmt::format("V2 run has no valid budget.{} limit", key)));
}

Result<std::optional<std::int64_t>> persisted_positive_integer(const json::Value* value, std::string_view name) {
  // A null pointer means that the member is absent and sets no limit; a JSON null is a value and
  // goes on to the integer check.
  if (value == nullptr) return std::optional<std::int64_t>();
  if (!plan::is_positive_integer(*value)) {
    return fail(
        invalid_orchestration_request(fmt::format("persisted {} must be a positive integer before retrying", name)));
  }
  return value->as_i64();
}

Result<void> check_retry_limit(const OrchestrationRun& run, const OrchestrationStepAttempt& attempt) {
  using namespace run_limits_detail;
  const std::string& step = attempt.node_id;
  // The largest value is refused before the addition below, because adding 1 to it would overflow
  // a signed integer, which is undefined behaviour.
  if (attempt.attempt == std::numeric_limits<std::int64_t>::max()) {
    return fail(invalid_orchestration_request(fmt::format("step {} attempt overflow", step)));
  }
  const std::int64_t next = attempt.attempt + 1;
  const json::Value* nodes = run.plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) return fail(invalid_orchestration_request("plan.nodes must be an array"));
  const json::Value* node = persisted_node(*nodes->as_array(), step);
  if (node == nullptr) {
    return fail(invalid_orchestration_request(fmt::format("step {} is absent from persisted plan", step)));
  }

  // Each value is paired with the name its error carries. The two budget copies are read
  // separately, without the equality check of run_budget_limit, so when they differ the smaller
  // limit holds.
  const std::array limits{
      std::pair{object_member(node->find("retry"), "maxAttempts"),
                fmt::format("plan.nodes[{}].retry.maxAttempts", step)},
      std::pair{object_member(run.plan.find("budget"), "maxNodeAttempts"), std::string("plan.budget.maxNodeAttempts")},
      std::pair{object_member(&run.budget, "maxNodeAttempts"), std::string("run.budget.maxNodeAttempts")},
  };
  std::optional<std::int64_t> smallest;
  for (const auto& [value, name] : limits) {
    // A malformed limit ends the check even when an earlier limit would already have decided it.
    QZ_TRY(const auto limit, persisted_positive_integer(value, name));
    // value_or makes the first limit found its own minimum. With 5, absent and 3, `smallest` goes
    // 5, 5, 3: after attempt 2 the next attempt, 3, passes, and after attempt 3 the next, 4, is
    // refused. With no limit present, `smallest` stays empty and the number is not restricted.
    if (limit) smallest = std::min(smallest.value_or(*limit), *limit);
  }
  if (smallest && next > *smallest) {
    return fail(invalid_orchestration_request(
        fmt::format("step {} cannot create attempt {}; persisted retry limit is {}", step, next, *smallest)));
  }
  return {};
}

Result<std::string> restore_run_project_key(storage::Connection& connection, const OrchestrationRun& run,
                                            const Result<std::string>& canonical_project) {
  // The result has two layers: an empty outer optional means there is no such run, an empty inner
  // one means that the column is NULL.
  QZ_TRY(const auto row,
         storage::with_context(storage::query_optional_row(
                                   connection, "SELECT project_key FROM orchestration_runs WHERE id = ?1",
                                   [](const storage::Row& r) { return r.optional_text(0); }, run.id),
                               "Read orchestration project key failed: "));
  if (!row) return fail(invalid_orchestration_request(fmt::format("run {} does not exist", run.id)));
  // A stored key is returned unchanged and `canonical_project` is not looked at, so a run keeps
  // its key even when its folder can no longer be resolved.
  if (*row && !is_blank(**row)) return **row;
  if (!canonical_project) return fail(canonical_project.error());
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, "UPDATE orchestration_runs SET project_key = ?1 WHERE id = ?2",
                                       *canonical_project, run.id),
      "Restore orchestration project key failed: "));
  return *canonical_project;
}

}  // namespace qz::orchestration
