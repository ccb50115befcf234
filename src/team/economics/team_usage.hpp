#pragma once
// The run's record of its members' model use: token counters per session,
// the model settings each runs with, and the used share of each provider
// account, with the one-hour sample windows behind the burn rate and the
// forecast. Pure; the caller holds the registry lock. Nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "team/state/team_run_state.hpp"

namespace qz::team {

inline constexpr std::int64_t kUsageSampleWindowMs = 3'600'000;

struct TeamUsageObservation {
  std::optional<std::uint64_t> input_total{};
  std::optional<std::uint64_t> output_total{};
  std::optional<std::uint64_t> reasoning_total{};
  std::optional<std::uint64_t> input_delta{};
  std::optional<std::uint64_t> output_delta{};
  std::optional<std::uint64_t> reasoning_delta{};
  std::optional<std::uint64_t> cached_input_delta{};
  bool counts_turn = false;  // the report closes a turn
};

// A cumulative figure never lowers a counter; a delta counts only with a
// turn's close. Adds a token sample in every case.
void record_member_usage(TeamRuntimeState& runtime, std::string_view session_id,
                         const TeamUsageObservation& observation, std::int64_t now_ms);
// Blank texts leave the stored ones.
void record_member_model(TeamRuntimeState& runtime, std::string_view session_id,
                         const std::optional<std::string>& model, const std::optional<std::string>& effort,
                         std::optional<bool> fast_mode);
// The larger of the live and the persisted counters; persisted settings
// replace live ones only when present.
void restore_member_usage(TeamRuntimeState& runtime, std::string_view session_id, const TeamMemberUsage& persisted);
// Clamped to 0..100; a value that is not finite is ignored.
void record_account_quota(TeamRuntimeState& runtime, std::string_view account, double used_percent,
                          std::int64_t now_ms);

}  // namespace qz::team
