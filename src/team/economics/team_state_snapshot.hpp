#pragma once
// Building a live run's entry and reading it back as the snapshot the
// interface receives: the starting values of the runtime controller, the
// runtime sub-record derived from it, and the limiter's suggested cap.
// Pure, but for the live snapshot at the end: the caller holds the
// registry lock.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "team/state/team_run_state.hpp"
#include "team/store/team_records.hpp"
#include "team/store/team_state_records.hpp"

namespace qz::team {

struct TeamRunEntrySeed {
  std::string run_id;
  std::string lead_session_id;
  TeamOwnershipMode mode = TeamOwnershipMode::kStrict;
  std::vector<TeamMemberSpec> members;  // in roster order
  std::int64_t joined_at_ms = 0;
  std::uint64_t model_turn_cap = 5;        // as stored; 0 reads as 1
  std::uint64_t requested_multiplier = 5;  // as stored; 0 reads as 1
  bool adaptive = true;
};

// A freshly registered run: every member idle, the task board empty, the
// controller at its starting values.
[[nodiscard]] TeamRunState new_team_run_entry(const TeamRunEntrySeed& seed);

// The controller's starting state for the stored cap and multiplier.
[[nodiscard]] TeamRuntimeState new_team_runtime_controller(std::string lead_session_id, std::uint64_t model_turn_cap,
                                                           std::uint64_t requested_multiplier, bool adaptive);

[[nodiscard]] TeamRuntimeStatus build_team_runtime_status(const TeamRuntimeState& runtime);

[[nodiscard]] std::uint32_t suggested_injection_cap(std::uint32_t cap, std::uint64_t attempts, std::uint64_t failures,
                                                    std::uint64_t average_latency_ms);

// The snapshot without its runtime sub-record; `now_ms` counts the last
// hour's injected sends.
[[nodiscard]] TeamStateSnapshot build_team_state_snapshot(const TeamRunState& run, std::int64_t now_ms);

[[nodiscard]] std::string_view team_ownership_mode_text(TeamOwnershipMode mode);

class TeamRegistry;
// The run's snapshot with its runtime sub-record and latest metrics, taken
// under the run table and then the metrics table; absent when the run is
// not live.
[[nodiscard]] boost::asio::awaitable<std::optional<TeamStateSnapshot>> snapshot_live_team_run(TeamRegistry& registry,
                                                                                              std::string_view run_id);

}  // namespace qz::team
