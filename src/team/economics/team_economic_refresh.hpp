#pragma once
// One economic refresh of a live run: its credit balance and quota use
// observed durably, its acceptance figures and the benchmarks of its
// workload read, the fan-out evaluated, and the result written into the
// run's entry with the controller's multipliers clamped to it. The run
// table is held only for the in-memory reads and the final write, never
// across the database work.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "team/state/team_run_state.hpp"
#include "team/store/team_metrics.hpp"
#include "team/store/team_state_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

// The measured fields of the economics record from the run's acceptance
// figures, around the decision's fields.
[[nodiscard]] TeamEconomicsStatus build_team_economics(TeamEconomicsStatus decision,
                                                       const team::TeamAcceptanceMetrics& metrics);

// The controller bounded by the evidence: its cap at least 1 and within the
// turn cap and the requested size, the recommendation within it, and one
// slot of it left to the lead.
void clamp_team_controller(TeamRuntimeState& runtime, std::uint64_t evidence_max_multiplier);

// "Team run {id} has no live economic controller", the stores' texts,
// "Team run {id} vanished during economic refresh".
boost::asio::awaitable<Result<TeamEconomicsStatus, std::string>> refresh_team_economics(
    TeamRegistry& registry, storage::Database& database, std::string run_id);

}  // namespace qz::team
