/*
 * Turns a claim that a run is out of budget into figures taken from its stored usage and frozen
 * plan, or refuses the claim. The named dimension is first compared by durable usage alone; for
 * cost and tokens a blocked step's reservation may then be added on top. That same projection
 * decides whether a step can be reopened, so both answers rest on one calculation. Holds of other
 * active attempts are left out of it, because they may be released again. A separate comparison
 * recognises a stored payload as the record of the same request.
 */
#include "orchestration/budget/budget_exhaustion.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/json/parse.hpp"
#include "core/message_number.hpp"
#include "core/white_space.hpp"
#include "orchestration/budget/attempt_reservation.hpp"
#include "orchestration/budget/run_usage_totals.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"

namespace qz::orchestration {
namespace {

enum class Dimension : std::uint8_t { kCost, kDuration, kSteps, kInputTokens, kOutputTokens };

// Joins the spellings of one dimension: name is matched against requests and stored in the proof,
// label opens the message, and key finds the limit in the budget object.
struct BudgetKind {
  std::string_view name;
  std::string_view label;
  std::string_view key;
  Dimension dimension;
};

constexpr std::array<BudgetKind, 5> kKinds = {{
    {"cost", "Cost", "maxCostUsd", Dimension::kCost},
    {"duration", "Duration", "maxDurationMs", Dimension::kDuration},
    {"max_steps", "Step", "maxSteps", Dimension::kSteps},
    {"input_tokens", "Input-token", "maxInputTokens", Dimension::kInputTokens},
    {"output_tokens", "Output-token", "maxOutputTokens", Dimension::kOutputTokens},
}};

// The match is exact, so surrounding white space has to be trimmed by the caller. An unknown name
// gives null.
const BudgetKind* find_kind(std::string_view name) {
  for (const BudgetKind& kind : kKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::string number(double value) { return format_message_number(value); }

// The sign covers both rules, reaching the limit for duration and passing it for the others, so
// one text fits each dimension.
std::string exhausted_message(const BudgetKind& kind, double observed, double limit) {
  return fmt::format("{} budget exhausted ({} >/= {})", kind.label, number(observed), number(limit));
}

// A start later than now gives 0: now 4000 and start 5000 is -1000, clamped. The subtraction can
// overflow only when the signs differ, so the sign of now_ms tells which end was passed; the low
// end then becomes 0 as well.
std::int64_t saturating_elapsed(std::int64_t now_ms, std::int64_t started_at) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_ms, started_at, &elapsed)) {
    elapsed = now_ms < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return elapsed < 0 ? 0 : elapsed;
}

// Gives the dimension's usage before any reservation. Token counts, milliseconds and steps become
// doubles so that one comparison and one message format serve them all.
Result<double> durable_usage_of(const BudgetKind& kind, const RunUsageTotals& usage, const OrchestrationRun& run,
                                std::int64_t now_ms) {
  switch (kind.dimension) {
    case Dimension::kDuration:
      if (!run.started_at) {
        return fail(invalid_orchestration_request("V2 duration exhaustion requires a durable run start time"));
      }
      return static_cast<double>(saturating_elapsed(now_ms, *run.started_at));
    case Dimension::kSteps: {
      const json::Value* nodes = run.plan.find("nodes");
      if (nodes == nullptr || !nodes->is_array()) {
        return fail(invalid_orchestration_request("frozen V2 plan has no node list"));
      }
      // Steps are the nodes of the frozen plan, not the attempts made, so retrying a node does not
      // raise this figure.
      return static_cast<double>(nodes->as_array()->size());
    }
    case Dimension::kCost:
      // The sum is returned even when some cost is unknown; the caller has to look at costs_known
      // before relying on it.
      return usage.spent_cost_usd;
    case Dimension::kInputTokens:
      return static_cast<double>(usage.spent_input_tokens);
    case Dimension::kOutputTokens:
      return static_cast<double>(usage.spent_output_tokens);
  }
  return 0.0;
}

}  // namespace

// At a limit of 500, an elapsed time of 500 is exhausted, while a usage of 500 is not and 501 is.
bool duration_budget_exhausted(double elapsed_ms, double limit_ms) { return elapsed_ms >= limit_ms; }
bool usage_budget_exhausted(double usage, double limit) { return usage > limit; }

Result<double> read_budget_limit(const OrchestrationRun& run, std::string_view key) {
  const json::Value* frozen = run.plan.find("budget");
  // The whole budget objects are compared, not just the requested key, so a difference in another
  // limit also refuses. A plan without a budget fails the same way.
  if (frozen == nullptr || !(*frozen == run.budget)) {
    return fail(invalid_orchestration_request("frozen V2 plan budget differs from the durable run budget"));
  }
  const json::Value* limit = run.budget.find(key);
  const std::optional<double> value = limit != nullptr ? limit->as_f64() : std::nullopt;
  if (!value || !std::isfinite(*value) || *value < 0) {
    return fail(invalid_orchestration_request(fmt::format("V2 run has no valid budget.{} limit", key)));
  }
  return *value;
}

// There are three ways to a proof: an unknown cost, usage already past its limit, or a blocked
// step that would take it past. Whatever fits none of these is an error, so a returned proof has
// its message filled in.
Result<BudgetExhaustion> derive_budget_exhaustion(storage::Connection& connection, const OrchestrationRun& run,
                                                  const BudgetExhaustionRequest& request, std::int64_t now_ms) {
  auto totals = read_run_usage_totals(connection, run.id);
  if (!totals) return fail(orchestration_sqlite_error("Read durable V2 budget usage failed", totals.error()));
  const RunUsageTotals& usage = *totals;
  // Checked for each request, even one about duration or steps, so invalid totals stop the proof
  // whatever its kind.
  if (!std::isfinite(usage.spent_cost_usd) || usage.spent_cost_usd < 0 || usage.spent_input_tokens < 0 ||
      usage.spent_output_tokens < 0) {
    return fail(
        invalid_orchestration_request("durable V2 usage is invalid and cannot authorize budget terminalization"));
  }
  const std::string_view name = trim_white_space(request.kind);
  const BudgetKind* kind = find_kind(name);
  if (kind == nullptr) {
    return fail(invalid_orchestration_request(fmt::format("unsupported V2 budget exhaustion kind {}", request.kind)));
  }
  QZ_TRY(const double durable, durable_usage_of(*kind, usage, run, now_ms));
  // A run whose budget lacks this key fails here: a dimension without a limit cannot be exhausted.
  QZ_TRY(const double limit, read_budget_limit(run, kind->key));

  // Filled by position: message, blocked step, kind, limit, durable usage, observed. Observed
  // starts as the durable usage and is replaced where something else decides the outcome.
  BudgetExhaustion proof{"", request.blocked_step_id, std::string(kind->name), limit, durable, durable};
  // Under a cost limit an unknown cost counts as exhausted, whatever the known part adds up to.
  // There is no true figure to show, so the limit stands in as the observed value and the message
  // gives the reason. This has to come before the comparison, which could otherwise find the
  // partial sum within the limit.
  if (kind->dimension == Dimension::kCost && !usage.costs_known) {
    proof.observed = limit;
    proof.message = "Cost budget exhausted because durable actual cost is unknown";
    return proof;
  }
  const bool exhausted = kind->dimension == Dimension::kDuration ? duration_budget_exhausted(durable, limit)
                                                                 : usage_budget_exhausted(durable, limit);
  if (exhausted) {
    proof.message = exhausted_message(*kind, durable, limit);
    return proof;
  }
  // These two have no per-attempt reservation, so a blocked step could not change the result.
  if (kind->dimension == Dimension::kDuration || kind->dimension == Dimension::kSteps) {
    return fail(invalid_orchestration_request(
        fmt::format("durable V2 {} value {} does not exhaust limit {}", name, number(durable), number(limit))));
  }

  const std::string_view blocked = request.blocked_step_id ? trim_white_space(*request.blocked_step_id) : "";
  if (blocked.empty()) {
    return fail(invalid_orchestration_request(fmt::format("V2 {} admission exhaustion requires blockedStepId", name)));
  }
  QZ_TRY(const OrchestrationStepAttempt attempt, read_step_attempt(connection, run.id, blocked, {}));
  // Only a pending or ready step is still waiting for admission; a later status means it is not
  // blocked by the budget in the way claimed.
  if (attempt.status != OrchestrationStepStatus::kPending && attempt.status != OrchestrationStepStatus::kReady) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 budget blocked step {} is {}, not unscheduled", blocked, step_status_text(attempt.status))));
  }
  // With a limit of 1000, 900 used and a reservation of 200, the projection is 1100 and proves
  // exhaustion; a reservation of 100 gives 1000, which still fits. Back-pressure alone therefore
  // proves nothing here.
  QZ_TRY(const double projection, project_attempt_budget(connection, run, blocked, name, durable));
  if (!usage_budget_exhausted(projection, limit)) {
    return fail(invalid_orchestration_request(fmt::format("durable V2 {} usage/projection {} does not exceed limit {}",
                                                          name, number(projection), number(limit))));
  }
  // This path stores the trimmed id, while the earlier returns keep the id as it was requested.
  proof.blocked_step_id = std::string(blocked);
  proof.observed = projection;
  proof.message = exhausted_message(*kind, projection, limit);
  return proof;
}

// A stored blockedStepId that is not a string, such as null, counts as none and matches a request
// without one. An empty requested id is still an id, so it needs a stored string that trims to
// empty.
bool budget_exhaustion_matches(std::string_view kind, const std::optional<std::string>& blocked_step_id,
                               std::string_view payload_text) {
  auto payload = json::parse(payload_text);
  if (!payload) return false;
  const json::Value* stored_kind = payload->find("kind");
  if (stored_kind == nullptr || !stored_kind->is_string() || *stored_kind->as_string() != trim_white_space(kind)) {
    return false;
  }
  const json::Value* stored_block = payload->find("blockedStepId");
  const bool stored_has_block = stored_block != nullptr && stored_block->is_string();
  if (!blocked_step_id) return !stored_has_block;
  return stored_has_block && trim_white_space(*stored_block->as_string()) == trim_white_space(*blocked_step_id);
}

Result<double> project_attempt_budget(storage::Connection& connection, const OrchestrationRun& run,
                                      std::string_view node_id, std::string_view kind, double usage) {
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, node_id));
  const BudgetKind* known = find_kind(kind);
  // An unknown kind is mapped to duration, which has no reservation, so both end in the
  // unsupported-kind error of the switch below.
  const Dimension dimension = known != nullptr ? known->dimension : Dimension::kDuration;
  // Only the asked dimension is flagged, so a missing estimate that it does not depend on cannot
  // block the projection.
  const BudgetCeilingFlags wanted{dimension == Dimension::kCost, dimension == Dimension::kInputTokens,
                                  dimension == Dimension::kOutputTokens};
  QZ_TRY(const AttemptReservation reservation, reserve_attempt_projection(connection, run, *node, wanted));
  double reserved = 0;
  switch (dimension) {
    case Dimension::kCost:
      reserved = reservation.cost_usd;
      break;
    case Dimension::kInputTokens:
      reserved = static_cast<double>(reservation.input_tokens);
      break;
    case Dimension::kOutputTokens:
      reserved = static_cast<double>(reservation.output_tokens);
      break;
    default:
      return fail(invalid_orchestration_request(fmt::format("unsupported V2 attempt budget projection kind {}", kind)));
  }
  const double projection = usage + reserved;
  if (!std::isfinite(projection) || projection < 0) {
    return fail(invalid_orchestration_request(fmt::format("V2 {} budget projection overflowed", kind)));
  }
  return projection;
}

// Duration and step limits play no part here. A projection equal to its limit is accepted: 800
// used plus 200 reserved fits 1000, and 201 reserved does not.
Result<void> check_reopen_budget(storage::Connection& connection, const OrchestrationRun& run,
                                 std::string_view node_id) {
  auto totals = read_run_usage_totals(connection, run.id);
  if (!totals) return fail(orchestration_sqlite_error("Read V2 reopen budget usage failed", totals.error()));
  struct Check {
    std::string_view key;
    std::string_view kind;
    double usage;
  };
  const Check checks[] = {{"maxCostUsd", "cost", totals->spent_cost_usd},
                          {"maxInputTokens", "input_tokens", static_cast<double>(totals->spent_input_tokens)},
                          {"maxOutputTokens", "output_tokens", static_cast<double>(totals->spent_output_tokens)}};
  for (const Check& check : checks) {
    // Skipping an absent key matters, because reading its limit would fail and turn an unlimited
    // dimension into a refusal.
    if (run.budget.find(check.key) == nullptr) continue;
    // Decided before projecting, since a reservation added to an incomplete sum would prove
    // nothing about the limit.
    if (check.kind == "cost" && !totals->costs_known) {
      return fail(invalid_orchestration_request(
          "V2 terminal accounting has unknown cost under maxCostUsd and cannot be reopened"));
    }
    QZ_TRY(const double limit, read_budget_limit(run, check.key));
    QZ_TRY(const double projection, project_attempt_budget(connection, run, node_id, check.kind, check.usage));
    if (usage_budget_exhausted(projection, limit)) {
      return fail(invalid_orchestration_request(
          fmt::format("V2 step {} cannot be reopened because its frozen {} budget would be exhausted ({} > {})",
                      node_id, check.key, number(projection), number(limit))));
    }
  }
  return {};
}

}  // namespace qz::orchestration
