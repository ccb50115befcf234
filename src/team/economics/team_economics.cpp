/*
 * Decides from benchmark rows how far a run may fan out. Tasks are first reduced to a fingerprint
 * and a shape, and only rows matching both are grouped into cohorts. The most recent cohort with
 * 1x, 3x and 5x rows is checked for validity and compared: a serial workload is held at 2x,
 * another is allowed 5x when the speedup over 3x exceeds the extra usage. A promotion can
 * afterwards be withdrawn by the run's own live throughput. The functions share no state, and each
 * outcome travels in the returned status with its reason.
 */
#include "team/economics/team_economics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/white_space.hpp"
#include "platform/crypto/sha256_stream.hpp"
#include "team/economics/economic_cohort_choice.hpp"

namespace qz::team {

namespace {

using storage::TeamEconomicBenchmarkRecord;
using storage::WorkloadShape;

constexpr std::string_view kNoPlan = "waiting for a Team plan before evaluating economic fan-out";
constexpr std::string_view kSerialNoCohort =
    "serial DAG: one worker is sufficient; 5x cannot shorten its critical path";
constexpr std::string_view kAwaitingCohort = "waiting for one comparable 1x/3x/5x benchmark cohort";
constexpr std::string_view kRowsIncomplete =
    "benchmark rows are incomplete, contain unknown usage/duplicates, or produced different committed diffs";
constexpr std::string_view kProductivityUndefined = "benchmark productivity is undefined";

// Lengths are framed big-endian here; the wave verifier's own fingerprint
// frames them little-endian, and both stored forms must stay as they are.
void feed_framed(crypto::Sha256Stream& digest, std::string_view value) {
  std::uint64_t length = value.size();
  char framed[8];
  // Filled from the last byte backwards: a length of 258 ends in the bytes 1, 2. The length prefix
  // keeps neighbouring values apart, so "ab", "c" and "a", "bc" give different input to the
  // digest.
  for (int i = 7; i >= 0; --i) {
    framed[i] = static_cast<char>(length & 0xff);
    length >>= 8;
  }
  digest.update(std::string_view(framed, sizeof framed));
  digest.update(value);
}

// Sorting has to come first, as std::unique drops only equal neighbours.
void sort_unique(std::vector<std::string>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

std::uint64_t at_least_one(std::uint64_t value) { return std::max<std::uint64_t>(value, 1); }

// Guards the divisions by credits: an absent, zero, negative, infinite or NaN amount counts as not
// known.
bool positive_finite(const std::optional<double>& value) {
  return value.has_value() && std::isfinite(*value) && *value > 0;
}

// Without accepted criteria or elapsed time there is no throughput to compare, so the row has no
// projection. 12 criteria in 240000 ms project to 3 per minute.
std::optional<TeamMultiplierProjection> projection_of(const TeamEconomicBenchmarkRecord& row) {
  if (row.accepted_criteria == 0 || row.elapsed_ms == 0) return std::nullopt;
  TeamMultiplierProjection projection;
  projection.multiplier = row.multiplier;
  const auto accepted = static_cast<double>(row.accepted_criteria);
  projection.criteria_per_minute = 60'000.0 * accepted / static_cast<double>(row.elapsed_ms);
  if (positive_finite(row.credits_spent)) projection.criteria_per_credit = accepted / *row.credits_spent;
  // The duplicate rate is taken over all checks, the cache hit rate over verifications alone. With
  // 1 duplicate, 3 runs and 1 hit they are 1/5 and 1/4; an empty total gives 0 instead of a
  // division by zero.
  const std::uint64_t checks = row.duplicate_full_suites + row.verification_runs + row.verification_cache_hits;
  projection.duplicate_check_rate =
      checks == 0 ? 0.0 : static_cast<double>(row.duplicate_full_suites) / static_cast<double>(checks);
  const std::uint64_t verifications = row.verification_runs + row.verification_cache_hits;
  projection.verifier_cache_hit_rate =
      verifications == 0 ? 0.0 : static_cast<double>(row.verification_cache_hits) / static_cast<double>(verifications);
  projection.elapsed_ms = row.elapsed_ms;
  projection.model_turns = row.model_turns;
  projection.known_tokens = row.known_tokens;
  return projection;
}

// Rows are compared only as complete results: every criterion accepted, every turn's usage known
// and no full suite repeated. The token requirement also keeps the divisor in usage_ratio above
// zero.
bool row_valid(const TeamEconomicBenchmarkRecord& row) {
  return !is_blank(row.cohort_id) && !is_blank(row.workload_fingerprint) && !is_blank(row.committed_diff_fingerprint) &&
         row.total_criteria > 0 && row.accepted_criteria == row.total_criteria && row.elapsed_ms > 0 &&
         row.model_turns > 0 && row.known_tokens > 0 && row.unknown_usage_turns == 0 && row.duplicate_full_suites == 0;
}

struct UsageRatio {
  double ratio = 0;
  std::string basis;
};

// Credits are used only when both rows have them, so the ratio does not mix units; otherwise both
// sides are counted in tokens. The basis goes along because the decision reports it. 15 credits
// against 10 give 1.5.
UsageRatio usage_ratio(const TeamEconomicBenchmarkRecord& five, const TeamEconomicBenchmarkRecord& baseline) {
  if (positive_finite(five.credits_spent) && positive_finite(baseline.credits_spent)) {
    return {*five.credits_spent / *baseline.credits_spent, "provider_credits"};
  }
  return {static_cast<double>(five.known_tokens) / static_cast<double>(baseline.known_tokens), "known_tokens"};
}

// The answer for a complete cohort whose rows cannot be compared. The cohort id is kept to show
// which one was refused, while the projections and percentages stay unset. A request below the
// limit stays as it is: requested 1 gives 1.
TeamEconomicsStatus lock_economic_evidence(std::uint64_t requested, WorkloadShape shape, std::string cohort_id,
                                           std::string_view message) {
  TeamEconomicsStatus decision;
  decision.reason = "5x locked: " + std::string(message);
  decision.evidence_max_multiplier = std::min<std::uint64_t>(requested, shape == WorkloadShape::kSerial ? 2 : 3);
  decision.evidence_state = "invalid_benchmark";
  decision.promotion_eligible = false;
  decision.benchmark_cohort_id = std::move(cohort_id);
  return decision;
}

}  // namespace

std::string_view workload_shape_text(WorkloadShape shape) {
  switch (shape) {
    case WorkloadShape::kSerial: return "serial";
    case WorkloadShape::kParallel: return "parallel";
    case WorkloadShape::kUnknown: break;
  }
  return "unknown";
}

// The same plan yields the same fingerprint whatever order its uniquely labelled tasks, files or
// dependencies are listed in. Completion is counted in the summary but stays out of the digest, so
// finishing tasks does not detach a run from its benchmarks. No tasks means no fingerprint.
std::optional<TeamWorkloadSummary> compute_workload_fingerprint(std::vector<TeamWorkloadItem> items) {
  if (items.empty()) return std::nullopt;
  // The stable sort leaves tasks with equal labels in the order given, and that order then affects
  // the digest.
  std::stable_sort(items.begin(), items.end(),
                   [](const TeamWorkloadItem& a, const TeamWorkloadItem& b) { return a.label < b.label; });
  crypto::Sha256Stream digest;
  TeamWorkloadSummary summary;
  std::map<std::uint64_t, std::uint64_t> per_wave;
  for (TeamWorkloadItem& item : items) {
    // Sorts the function's own copy of the items, so the caller's lists are untouched.
    sort_unique(item.files);
    sort_unique(item.depends_on);
    feed_framed(digest, trim_white_space(item.label));
    feed_framed(digest, trim_white_space(item.title));
    feed_framed(digest, trim_white_space(item.goal));
    feed_framed(digest, std::to_string(item.wave_index));
    for (const std::string& file : item.files) feed_framed(digest, trim_white_space(file));
    // Marks where files end and dependencies begin; without it, moving an entry from one list to
    // the other could leave the digest unchanged.
    feed_framed(digest, "--dependencies--");
    for (const std::string& dependency : item.depends_on) feed_framed(digest, trim_white_space(dependency));
    ++summary.total_criteria;
    if (item.done) ++summary.accepted_criteria;
    ++per_wave[item.wave_index];
  }
  summary.fingerprint = "sha256:" + digest.finish_hex();
  // One wave holding two tasks is enough for a parallel shape: waves 0, 0, 1 are parallel, waves
  // 0, 1, 2 serial.
  summary.shape = std::any_of(per_wave.begin(), per_wave.end(), [](const auto& wave) { return wave.second > 1; })
                      ? WorkloadShape::kParallel
                      : WorkloadShape::kSerial;
  return summary;
}

TeamEconomicsStatus evaluate_economic_fan_out(std::uint64_t requested_multiplier,
                                              const std::optional<TeamWorkloadSummary>& workload,
                                              const std::vector<TeamEconomicBenchmarkRecord>& benchmarks) {
  // A request of 0 counts as 1, so the limits below, taken as a minimum with it, cannot reach 0.
  const std::uint64_t requested = at_least_one(requested_multiplier);
  TeamEconomicsStatus decision;
  if (!workload) {
    decision.reason = std::string(kNoPlan);
    decision.evidence_max_multiplier = std::min<std::uint64_t>(requested, 3);
    decision.evidence_state = "no_plan";
    return decision;
  }
  std::map<std::string, std::map<std::uint64_t, TeamEconomicBenchmarkRecord>> cohorts;
  std::map<std::string, std::int64_t> recency;
  for (const TeamEconomicBenchmarkRecord& row : benchmarks) {
    // The shape must match as well as the fingerprint. Multipliers 2 and 4 pass and can affect a
    // cohort's recency, though only 1, 3 and 5 are compared.
    if (row.workload_fingerprint != workload->fingerprint || row.workload_shape != workload->shape ||
        row.multiplier < 1 || row.multiplier > 5) {
      continue;
    }
    auto& rows = cohorts[row.cohort_id];
    auto held = rows.find(row.multiplier);
    // Keeps the newest row of a multiplier; at equal times the later one in the list wins.
    if (held == rows.end() || row.created_at >= held->second.created_at) rows.insert_or_assign(row.multiplier, row);
    auto newest = recency.find(row.cohort_id);
    if (newest == recency.end() || row.created_at > newest->second) recency[row.cohort_id] = row.created_at;
  }
  const bool serial = workload->shape == WorkloadShape::kSerial;
  auto chosen = choose_comparable_cohort<TeamEconomicBenchmarkRecord>(cohorts, recency, {});
  // Empty rows mean that no cohort was complete, since a chosen one has at least the three
  // multipliers. This is also why the at() calls below find their keys.
  if (chosen.rows.empty()) {
    decision.reason = serial ? std::string(kSerialNoCohort) : "5x locked: " + std::string(kAwaitingCohort);
    decision.evidence_max_multiplier = std::min<std::uint64_t>(requested, serial ? 2 : 3);
    decision.evidence_state = serial ? "serial_guard" : "awaiting_benchmark";
    return decision;
  }
  const TeamEconomicBenchmarkRecord& one = chosen.rows.at(1);
  const TeamEconomicBenchmarkRecord& three = chosen.rows.at(3);
  const TeamEconomicBenchmarkRecord& five = chosen.rows.at(5);
  const auto one_x = projection_of(one);
  const auto three_x = projection_of(three);
  const auto five_x = projection_of(five);
  // Valid rows must also have done the same work: equal criteria totals and the same committed
  // diff. Otherwise a faster 5x run might simply have produced something else.
  const bool rows_valid = row_valid(one) && row_valid(three) && row_valid(five) &&
                          one.total_criteria == three.total_criteria && three.total_criteria == five.total_criteria &&
                          one.committed_diff_fingerprint == three.committed_diff_fingerprint &&
                          three.committed_diff_fingerprint == five.committed_diff_fingerprint;
  if (!rows_valid || !one_x || !three_x || !five_x) {
    return lock_economic_evidence(requested, workload->shape, chosen.cohort_id,
                                  one_x && three_x && five_x ? kRowsIncomplete : kProductivityUndefined);
  }
  const UsageRatio against_one = usage_ratio(five, one);
  // 12 credits at 5x against 10 at 1x is a ratio of 1.2, or 20 percent overhead.
  const double overhead = (against_one.ratio - 1.0) * 100.0;
  decision.serial_usage_overhead_percent = overhead;
  decision.serial_usage_within_budget = overhead <= kSerialUsageOverheadLimitPercent;
  decision.one_x = one_x;
  decision.three_x = three_x;
  decision.five_x = five_x;
  decision.benchmark_cohort_id = chosen.cohort_id;
  // The overhead changes the wording and the budget flag here, but not the limit: a serial
  // workload stays at 2x or below whatever was measured.
  if (serial) {
    decision.reason =
        *decision.serial_usage_within_budget
            ? fmt::format("serial DAG held at 2x; measured 5x usage overhead is {:.1f}% (limit {}%)", overhead,
                          kSerialUsageOverheadLimitPercent)
            : fmt::format("serial DAG held at 2x; measured 5x usage overhead is {:.1f}% and exceeds the {}% limit",
                          overhead, kSerialUsageOverheadLimitPercent);
    decision.evidence_max_multiplier = std::min<std::uint64_t>(requested, 2);
    decision.evidence_state = "serial_guard";
    decision.quota_basis = against_one.basis;
    return decision;
  }
  const UsageRatio against_three = usage_ratio(five, three);
  // Throughput of 3 per minute at 5x against 2 at 3x is a 50 percent speedup. A usage ratio of 1.2
  // is a burn of 20 percent, so 5x is promoted; at a ratio of 1.6 the burn of 60 percent would
  // reject it.
  const double speedup = (five_x->criteria_per_minute / three_x->criteria_per_minute - 1.0) * 100.0;
  const double burn = (against_three.ratio - 1.0) * 100.0;
  decision.marginal_speedup_percent = speedup;
  decision.marginal_quota_burn_percent = burn;
  decision.quota_basis = against_three.basis;
  // Negative burn counts as zero, so cheaper usage cannot make up for a 5x run that is no faster.
  // The comparison is strict, and a tie is rejected.
  const bool promoted = std::max(burn, 0.0) < speedup && three_x->criteria_per_minute < five_x->criteria_per_minute;
  if (promoted) {
    decision.reason = fmt::format("5x promoted: +{:.1f}% accepted criteria/min versus 3x, versus {:+.1f}% {}", speedup,
                                  burn, against_three.basis);
    decision.evidence_max_multiplier = std::min<std::uint64_t>(requested, 5);
    decision.evidence_state = "promoted";
    decision.promotion_eligible = true;
  } else {
    decision.reason = fmt::format("5x rejected: {:+.1f}% accepted criteria/min versus 3x, versus {:+.1f}% {}", speedup,
                                  burn, against_three.basis);
    decision.evidence_max_multiplier = std::min<std::uint64_t>(requested, 3);
    decision.evidence_state = "rejected";
  }
  return decision;
}

// Touches only a promoted decision with a 3x projection and some live time; others come back
// unchanged.
TeamEconomicsStatus apply_live_downgrade(TeamEconomicsStatus decision, std::uint64_t live_accepted_criteria,
                                         std::uint64_t live_elapsed_ms) {
  if (decision.evidence_state != "promoted" || !decision.promotion_eligible || !decision.three_x ||
      live_elapsed_ms == 0) {
    return decision;
  }
  double live = 0;
  if (live_accepted_criteria > 0) {
    live = static_cast<double>(live_accepted_criteria) * 60'000.0 / static_cast<double>(live_elapsed_ms);
  } else if (live_elapsed_ms < decision.three_x->elapsed_ms) {
    // With nothing accepted yet, the run is given as long as the 3x benchmark took before its zero
    // throughput counts against it.
    return decision;
  }
  const double baseline = decision.three_x->criteria_per_minute;
  // Equalling the baseline is not enough. 8 criteria in 300000 ms are 1.6 per minute, which loses
  // to a 3x baseline of 2 and ends the promotion.
  if (live > baseline) return decision;
  // The minimum keeps a limit already below 3, as when only 2x was requested.
  decision.evidence_max_multiplier = std::min<std::uint64_t>(decision.evidence_max_multiplier, 3);
  decision.evidence_state = "rejected";
  decision.promotion_eligible = false;
  decision.reason = fmt::format(
      "5x downgraded: live acceptance throughput {:.2f}/min does not beat the comparable 3x baseline {:.2f}/min", live,
      baseline);
  return decision;
}

}  // namespace qz::team
