#pragma once
// The benchmark samples economic fan-out is judged by: a sample recorded
// from the interface (checked and stored, one per cohort, workload and
// multiplier), after which every live run on that workload is evaluated
// again and its state published; and the samples of one workload.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/store/team_metrics.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

struct TeamEconomicBenchmarkInput {
  std::string cohort_id;
  std::string workload_fingerprint;
  std::string committed_diff_fingerprint;
  std::uint64_t multiplier = 0;
  storage::WorkloadShape workload_shape = storage::WorkloadShape::kUnknown;
  std::uint64_t accepted_criteria = 0;
  std::uint64_t total_criteria = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t model_turns = 0;
  std::uint64_t known_tokens = 0;
  std::uint64_t unknown_usage_turns = 0;
  std::uint64_t duplicate_full_suites = 0;
  std::uint64_t verification_runs = 0;
  std::uint64_t verification_cache_hits = 0;
  std::optional<double> credits_spent;
};

// The store's refusals; a run whose refresh fails ends the command, the
// sample stored and the runs refreshed before it kept.
boost::asio::awaitable<Result<team::TeamEconomicBenchmarkRow, std::string>> record_team_benchmark(
    shell::ApplicationHandle app, storage::Database& database, TeamRegistry& registry,
    TeamEconomicBenchmarkInput input);

// "Team benchmark workload fingerprint cannot be empty" for a blank one.
boost::asio::awaitable<Result<std::vector<team::TeamEconomicBenchmarkRow>, std::string>>
list_team_economic_benchmarks(storage::Database& database, std::string workload_fingerprint);

}  // namespace qz::team

namespace qz::json {

template <>
struct RecordTraits<team::TeamEconomicBenchmarkInput> {
  using R = team::TeamEconomicBenchmarkInput;
  static constexpr std::string_view name = "TeamEconomicBenchmarkInput";
  static constexpr auto fields = std::make_tuple(
      field("cohortId", &R::cohort_id), field("workloadFingerprint", &R::workload_fingerprint),
      field("committedDiffFingerprint", &R::committed_diff_fingerprint), field("multiplier", &R::multiplier),
      field("workloadShape", &R::workload_shape), field("acceptedCriteria", &R::accepted_criteria),
      field("totalCriteria", &R::total_criteria), field("elapsedMs", &R::elapsed_ms),
      field("modelTurns", &R::model_turns), field("knownTokens", &R::known_tokens),
      field("unknownUsageTurns", &R::unknown_usage_turns), field("duplicateFullSuites", &R::duplicate_full_suites),
      field("verificationRuns", &R::verification_runs), field("verificationCacheHits", &R::verification_cache_hits),
      field("creditsSpent", &R::credits_spent));
};

}  // namespace qz::json
