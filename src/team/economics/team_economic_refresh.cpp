/*
 * Brings the economics of one live run up to date in three phases. It copies what it needs from
 * the run's entry under the lock, does the database work without the lock, then locks again to
 * store the result. In between, the fan-out is evaluated from the benchmarks, checked against live
 * throughput and completed with the measured figures. The controller's multipliers are clamped in
 * the same locked step that stores the economics, so both change together.
 */
#include "team/economics/team_economic_refresh.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/time/clock.hpp"
#include "team/economics/team_economics.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

namespace {

// Values copied out of the run's entry, so that nothing refers to the run table once its lock is
// released.
struct EconomicInputs {
  std::optional<TeamWorkloadSummary> workload;
  std::optional<double> credit_balance;
  std::optional<double> used_percent;
  std::uint64_t requested_multiplier = 1;
};

struct EconomicReadings {
  team::TeamAcceptanceMetrics metrics;
  std::vector<team::TeamEconomicBenchmarkRow> benchmarks;
};

// Copies the tasks in coordinator order; the fingerprint does its own sorting, so this order
// matters only between tasks with equal labels.
std::vector<TeamWorkloadItem> workload_items(const TeamCoordinator& coordinator) {
  std::vector<TeamWorkloadItem> items;
  items.reserve(coordinator.tasks.size());
  for (const TeamTask& task : coordinator.tasks) {
    items.push_back({task.label, task.title, task.goal, task.files, task.depends_on, task.wave_index,
                     task.status == TeamTaskStatus::kDone});
  }
  return items;
}

}  // namespace

TeamEconomicsStatus build_team_economics(TeamEconomicsStatus decision, const team::TeamAcceptanceMetrics& metrics) {
  const auto accepted = static_cast<double>(metrics.accepted_criteria);
  decision.accepted_criteria = metrics.accepted_criteria;
  decision.total_criteria = metrics.total_criteria;
  decision.elapsed_ms = metrics.elapsed_ms;
  // Each rate is cleared before its condition is tested, so a figure that cannot be computed is
  // absent instead of keeping what the decision carried in.
  decision.criteria_per_minute.reset();
  if (metrics.accepted_criteria > 0 && metrics.elapsed_ms > 0) {
    // 6 accepted criteria in 180000 ms give 2 per minute.
    decision.criteria_per_minute = accepted * 60'000.0 / static_cast<double>(metrics.elapsed_ms);
  }
  decision.credits_spent = metrics.credits_spent;
  decision.criteria_per_credit.reset();
  if (metrics.accepted_criteria > 0 && metrics.credits_spent && std::isfinite(*metrics.credits_spent) &&
      *metrics.credits_spent > 0) {
    decision.criteria_per_credit = accepted / *metrics.credits_spent;
  }
  decision.quota_percent_spent = metrics.quota_percent_spent;
  decision.known_tokens_per_criterion.reset();
  // One turn of unknown usage is enough to drop this figure, because the known tokens would then
  // understate the cost.
  if (metrics.known_tokens > 0 && metrics.accepted_criteria > 0 && metrics.unknown_usage_turns == 0) {
    decision.known_tokens_per_criterion = static_cast<double>(metrics.known_tokens) / accepted;
  }
  return decision;
}

// The evidence bound is set first because the other two depend on it. With turn cap 5, requested 4
// and evidence 3, the bound is 3, the recommendation at most 3 and the worker limit at most 2.
// Existing lower values stay, since this function does not raise the recommendation above 1 or the
// worker limit at all.
void clamp_team_controller(TeamRuntimeState& runtime, std::uint64_t evidence_max_multiplier) {
  runtime.evidence_max_multiplier = std::min(
      {runtime.model_turn_cap, runtime.requested_multiplier, std::max<std::uint64_t>(evidence_max_multiplier, 1)});
  runtime.recommended_multiplier =
      std::max<std::uint64_t>(1, std::min(runtime.recommended_multiplier, runtime.evidence_max_multiplier));
  const std::uint64_t below_evidence = runtime.evidence_max_multiplier == 0 ? 0 : runtime.evidence_max_multiplier - 1;
  runtime.worker_parallelism_limit = std::min(runtime.worker_parallelism_limit, below_evidence);
}

boost::asio::awaitable<Result<TeamEconomicsStatus, std::string>> refresh_team_economics(
    TeamRegistry& registry, storage::Database& database, std::string run_id) {
  EconomicInputs inputs;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail("Team run " + run_id + " has no live economic controller");
    const TeamRunState& run = found->second;
    inputs.workload = compute_workload_fingerprint(workload_items(run.coordinator));
    inputs.credit_balance = run.runtime.account_credit_balance;
    inputs.used_percent = run.runtime.account_used_percent;
    inputs.requested_multiplier = run.runtime.requested_multiplier;
  }
  // The job captures copies of the id and the inputs, so it does not depend on the run's entry
  // while it runs.
  auto read = [run_id, inputs](storage::Database& db) -> Result<EconomicReadings> {
    team::TeamEconomicObservation observation;
    if (inputs.workload) {
      observation.workload_fingerprint = inputs.workload->fingerprint;
      observation.workload_shape = inputs.workload->shape;
    }
    observation.credit_balance = inputs.credit_balance;
    observation.quota_used_percent = inputs.used_percent;
    observation.observed_at = time::unix_millis();
    // A failure to record the observation ends the job before any figures are read, and the run's
    // entry keeps its previous economics.
    QZ_TRY_VOID(team::record_team_credit_balance(db, run_id, observation));
    EconomicReadings readings;
    QZ_TRY(readings.metrics, team::read_team_acceptance_metrics(db, run_id, time::unix_millis()));
    // Without tasks there is no fingerprint to look up; the benchmarks stay empty and the
    // evaluation answers with its no-plan decision.
    if (inputs.workload) {
      QZ_TRY(readings.benchmarks, team::list_team_benchmarks(db, inputs.workload->fingerprint));
    }
    return readings;
  };
  QZ_CO_TRY(EconomicReadings readings, co_await on_team_database(database, std::move(read)));
  TeamEconomicsStatus decision =
      evaluate_economic_fan_out(inputs.requested_multiplier, inputs.workload, readings.benchmarks);
  // Must follow the evaluation, whose 3x projection it compares with, and precede the clamp, so
  // that a lowered evidence limit reaches the controller.
  decision = apply_live_downgrade(std::move(decision), readings.metrics.accepted_criteria, readings.metrics.elapsed_ms);
  TeamEconomicsStatus economics = build_team_economics(std::move(decision), readings.metrics);
  if (inputs.workload) {
    economics.workload_fingerprint = inputs.workload->fingerprint;
    economics.workload_shape = std::string(workload_shape_text(inputs.workload->shape));
  }
  auto runs = co_await registry.runs.lock();
  // Looked up again because the run may have been removed while the lock was free; the earlier
  // iterator cannot be reused.
  auto found = runs->find(run_id);
  if (found == runs->end()) co_return fail("Team run " + run_id + " vanished during economic refresh");
  // Uses the turn cap and requested size as they are now, which may differ from the copies the
  // evaluation worked with.
  clamp_team_controller(found->second.runtime, economics.evidence_max_multiplier);
  found->second.runtime.economics = economics;
  co_return economics;
}

}  // namespace qz::team
