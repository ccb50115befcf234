#pragma once
// Whether more fan-out pays, judged from evidence rather than assumed: the
// fingerprint and shape of a run's workload, the newest complete 1×/3×/5×
// benchmark cohort of that workload, and the comparison of its rows, which
// gives the evidence state and the largest multiplier the evidence allows.
// A promoted 5× whose live throughput does not beat its 3× baseline is
// taken back. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/records/list_row_mappers.hpp"
#include "team/store/team_state_records.hpp"

namespace qz::team {

inline constexpr double kSerialUsageOverheadLimitPercent = 15.0;

struct TeamWorkloadItem {
  std::string label;
  std::string title;
  std::string goal;
  std::vector<std::string> files;
  std::vector<std::string> depends_on;
  std::uint64_t wave_index = 0;
  bool done = false;
};

struct TeamWorkloadSummary {
  std::string fingerprint;  // "sha256:" + 64 lower-case hex digits
  std::uint64_t total_criteria = 0;
  std::uint64_t accepted_criteria = 0;
  storage::WorkloadShape shape = storage::WorkloadShape::kSerial;
};

// None for an empty board. Independent of task order, of file and
// dependency order and repeats, and of white space around the texts.
[[nodiscard]] std::optional<TeamWorkloadSummary> compute_workload_fingerprint(std::vector<TeamWorkloadItem> items);

// The decision fields of the run's economics record; its measured fields
// are left at their defaults.
[[nodiscard]] TeamEconomicsStatus evaluate_economic_fan_out(
    std::uint64_t requested_multiplier, const std::optional<TeamWorkloadSummary>& workload,
    const std::vector<storage::TeamEconomicBenchmarkRecord>& benchmarks);

// A promoted decision whose live acceptance rate is not above the 3× row's
// is held at 3×; with nothing accepted yet, before the 3× run's elapsed
// time, it stands.
[[nodiscard]] TeamEconomicsStatus apply_live_downgrade(TeamEconomicsStatus decision,
                                                       std::uint64_t live_accepted_criteria,
                                                       std::uint64_t live_elapsed_ms);

[[nodiscard]] std::string_view workload_shape_text(storage::WorkloadShape shape);

}  // namespace qz::team
