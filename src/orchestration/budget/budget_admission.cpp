/*
 * Decides whether one attempt may start spending, and records what it holds. A marker on the
 * attempt's row ends the work early for a repeated call. Otherwise the run's deadline is tested
 * first, then the node's reservation is priced and set against the run's aggregated usage, one
 * dimension at a time. The write comes last, so a refusal leaves the row as it was. Two kinds of
 * refusal come out of the ceiling checks: a final one when spent usage plus this reservation is
 * too much, and a retryable one when only the holds of other attempts stand in the way.
 */
#include "orchestration/budget/budget_admission.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "core/app_error.hpp"
#include "core/message_number.hpp"
#include "orchestration/budget/attempt_reservation.hpp"
#include "orchestration/budget/budget_ceilings.hpp"
#include "orchestration/budget/run_usage_totals.hpp"
#include "orchestration/budget/usage_ranges.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kReadAdmissionLead = "Read V2 attempt budget admission failed: ";
constexpr std::string_view kReserveLead = "Reserve V2 attempt budget failed: ";

constexpr std::string_view kReadAdmissionSql =
    "SELECT budget_admitted_at\n"
    "               FROM orchestration_step_attempts\n"
    "              WHERE id = ?1";

// Pending and ready attempts have not reported anything yet, so their cost
// starts out known; an attempt admitted later keeps what it recorded.
constexpr std::string_view kReserveSql =
    "UPDATE orchestration_step_attempts\n"
    "                SET reserved_cost_usd = ?1,\n"
    "                    reserved_input_tokens = ?2,\n"
    "                    reserved_output_tokens = ?3,\n"
    "                    budget_admitted_at = ?4,\n"
    "                    cost_usd_known = CASE\n"
    "                        WHEN status IN ('pending', 'ready') THEN 1\n"
    "                        ELSE cost_usd_known END,\n"
    "                    updated_at = ?4\n"
    "              WHERE id = ?5 AND budget_admitted_at IS NULL";

AppError backpressure(const OrchestrationRun& run, const OrchestrationStepAttempt& attempt, std::string kind) {
  return AppError::budget_backpressure(run.id, attempt.node_id, attempt.attempt, std::move(kind));
}

// NULL until admitted; a missing row is a read failure, not an admission.
Result<bool> already_admitted(storage::Connection& connection, std::string_view attempt_id) {
  // There are two layers here: the outer result carries a failed read, the inner optional a NULL
  // column. Testing only the outer one would take an unadmitted attempt for an admitted one.
  auto row = storage::query_one_row(
      connection, kReadAdmissionSql, [](const storage::Row& r) { return r.optional_int64(0); }, attempt_id);
  if (!row) return fail(storage::database_error(kReadAdmissionLead, row.error()));
  return row->has_value();
}

// A budget without maxDurationMs passes at once. With a start of 1000 and a maximum of 500 the
// deadline is 1500: a now_ms of 1499 passes and 1500 is refused.
Result<void> check_deadline(const OrchestrationRun& run, const OrchestrationStepAttempt& attempt, std::int64_t now_ms) {
  QZ_TRY(const std::optional<std::int64_t> max_duration, check_budget_integer(run.budget, "maxDurationMs"));
  if (!max_duration) return {};
  // The start time matters only once a duration limit exists, so its absence is an error here and
  // not for a run without that limit.
  if (!run.started_at) {
    return fail(invalid_orchestration_request("V2 running run has no durable duration-budget start time"));
  }
  // Both operands can be near the top of the 64-bit range, and a wrapped sum would look like a
  // deadline long past.
  const std::optional<std::int64_t> deadline = checked_token_sum(*run.started_at, *max_duration);
  if (!deadline) {
    return fail(invalid_orchestration_request("V2 duration budget deadline exceeds the durable timestamp range"));
  }
  if (now_ms >= *deadline) {
    return fail(invalid_orchestration_request(fmt::format(
        "V2 duration budget cannot admit node {} because its backend deadline has elapsed", attempt.node_id)));
  }
  return {};
}

// With a ceiling of 10, 6 spent and 2 held by others, a reservation of 3 gives an own total of 9,
// which fits, but a projection of 11, which is back-pressure. A reservation of 5 gives an own
// total of 11 and is refused for good, since other attempts finishing frees their holds but not
// what is spent. A total equal to the ceiling passes.
Result<void> check_cost(const OrchestrationRun& run, const OrchestrationStepAttempt& attempt, double ceiling,
                        double reservation, const RunUsageTotals& usage) {
  // With an unknown cost among the attempts, the spent sum cannot be taken as the full amount, so
  // no comparison with the ceiling would prove anything.
  if (!usage.costs_known) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 cost budget cannot admit node {} because durable actual cost is unknown", attempt.node_id)));
  }
  const double own_total = reservation + usage.spent_cost_usd;
  // The finiteness test is needed besides the comparison, because NaN compares false with any
  // ceiling and would pass.
  if (!std::isfinite(own_total) || own_total > ceiling) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 cost budget cannot admit node {}: durable usage plus its frozen reservation {} exceeds {}",
                    attempt.node_id, format_message_number(own_total), format_message_number(ceiling))));
  }
  const double projected = own_total + usage.reserved_cost_usd;
  // Tested before the ceiling, since infinity would also exceed it and be reported as
  // back-pressure, inviting retries.
  if (!std::isfinite(projected)) return fail(invalid_orchestration_request("V2 cost budget projection overflowed"));
  if (projected > ceiling) return fail(backpressure(run, attempt, "cost"));
  return {};
}

// One dimension's inputs, so that a single check serves input and output tokens. The callers fill
// it by position, and the four counts share a type, so reordering these fields would swap values
// without a compile error.
struct TokenDimension {
  std::string_view label;  // "input-token" / "output-token"
  std::string_view kind;   // the back-pressure budget kind
  std::int64_t ceiling = 0;
  std::int64_t reservation = 0;
  std::int64_t spent = 0;
  std::int64_t reserved = 0;
};

// Follows the same two steps as the cost check, in integers. With a ceiling of 1000, 600 spent and
// 200 held by others, a reservation of 300 gives 900 and then 1100, which is back-pressure, while
// a reservation of 500 already gives 1100 alone and is refused.
Result<void> check_tokens(const OrchestrationRun& run, const OrchestrationStepAttempt& attempt,
                          const TokenDimension& dimension) {
  const std::string overflowed = fmt::format("V2 {} budget projection overflowed", dimension.label);
  const std::optional<std::int64_t> own_total = checked_token_sum(dimension.spent, dimension.reservation);
  if (!own_total) return fail(invalid_orchestration_request(overflowed));
  if (*own_total > dimension.ceiling) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 {} budget cannot admit node {}: durable usage plus its frozen reservation {} exceeds {}",
                    dimension.label, attempt.node_id, *own_total, dimension.ceiling)));
  }
  const std::optional<std::int64_t> projected = checked_token_sum(*own_total, dimension.reserved);
  if (!projected) return fail(invalid_orchestration_request(overflowed));
  if (*projected > dimension.ceiling) return fail(backpressure(run, attempt, std::string(dimension.kind)));
  return {};
}

// The update matches no row when the attempt has been admitted already or its id does not exist.
// That is an error and not a quiet success, because the caller would otherwise run an attempt
// whose reservation was never stored.
Result<void> write_reservation(storage::Connection& connection, const OrchestrationStepAttempt& attempt,
                               const AttemptReservation& reservation, std::int64_t now_ms) {
  auto changed = connection.execute(kReserveSql, reservation.cost_usd, reservation.input_tokens,
                                    reservation.output_tokens, now_ms, attempt.id);
  if (!changed) return fail(storage::database_error(kReserveLead, changed.error()));
  if (*changed != 1) {
    return fail(AppError::database(std::string(kReserveLead) + "attempt lost its exact admission fence"));
  }
  return {};
}

}  // namespace

Result<void> admit_attempt_budget(storage::Connection& connection, const OrchestrationRun& run,
                                  const OrchestrationStepAttempt& attempt, std::int64_t now_ms) {
  // This must precede the ceiling checks: an admitted attempt in an active status already counts
  // in the run's held sums, so checking it again would add its reservation twice.
  QZ_TRY(const bool admitted, already_admitted(connection, attempt.id));
  if (admitted) return {};
  QZ_TRY_VOID(check_deadline(run, attempt, now_ms));
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, attempt.node_id));

  QZ_TRY(const std::optional<double> max_cost, read_budget_cost_ceiling(run.budget));
  QZ_TRY(const std::optional<std::int64_t> max_input, check_budget_integer(run.budget, "maxInputTokens"));
  QZ_TRY(const std::optional<std::int64_t> max_output, check_budget_integer(run.budget, "maxOutputTokens"));
  // A ceiling of 0 still counts as a ceiling, since the flags record presence and not size. They
  // make the matching estimates mandatory before anything is compared.
  const BudgetCeilingFlags ceilings{max_cost.has_value(), max_input.has_value(), max_output.has_value()};
  QZ_TRY(const AttemptReservation reservation, reserve_attempt_projection(connection, run, *node, ceilings));

  // The spent sums include what this attempt itself has recorded. Its own row adds nothing to the
  // held sums while its status is not an active one.
  auto usage = read_run_usage_totals(connection, run.id);
  if (!usage) return fail(storage::database_error("Aggregate V2 budget admission failed: ", usage.error()));

  // The order cost, input, output decides which refusal is reported when several ceilings are
  // exceeded.
  if (max_cost) QZ_TRY_VOID(check_cost(run, attempt, *max_cost, reservation.cost_usd, *usage));
  if (max_input) {
    QZ_TRY_VOID(check_tokens(run, attempt,
                             {"input-token", "input_tokens", *max_input, reservation.input_tokens,
                              usage->spent_input_tokens, usage->reserved_input_tokens}));
  }
  if (max_output) {
    QZ_TRY_VOID(check_tokens(run, attempt,
                             {"output-token", "output_tokens", *max_output, reservation.output_tokens,
                              usage->spent_output_tokens, usage->reserved_output_tokens}));
  }
  // Reached without ceilings too, so an unlimited run also gets its admission time and holds
  // recorded.
  return write_reservation(connection, attempt, reservation, now_ms);
}

}  // namespace qz::orchestration
