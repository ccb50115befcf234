#pragma once
// Closing a run's turn admission when a member works outside what was
// admitted or spends its quota. The database fence moves the control row
// from 'open' to 'closing' once, raising its epoch by one; the live run
// adopts the stored epoch and starts cancelling. When the database refuses,
// the run is still closed in this process (the local fence), so no new
// turn is admitted here whatever the control row says. Both run under the
// run table's lock, which the caller holds.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"
#include "team/store/team_run_readers.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

inline constexpr std::string_view kUnattributedTurnEnd = "terminal_turn_without_attribution";
inline constexpr std::string_view kUnadmittedRootTurn = "unadmitted_root_turn";
inline constexpr std::string_view kUnexpectedNativeChild = "unexpected_native_child";

// The live side of a fence the database took: the larger epoch wins.
void adopt_admission_fence(TeamRunState& run, std::uint64_t stored_epoch);
// The fence without the database: the epoch moves on by one (saturating)
// only when the run was not cancelling yet.
void close_admission_locally(TeamRunState& run);
// Drops coordination work waiting to be sent: a fenced run delivers nothing
// more of it.
void reset_team_turn_state(TeamCoordinator& coordinator);

// The run set 'interrupted' and a "runtime_safety_violation" event of the
// member: {"violation": reason, "cancellationEpoch": epoch}.
[[nodiscard]] TeamChangeBatch team_violation_batch(std::string_view session_id, std::string_view reason,
                                                   std::uint64_t epoch);
// {"cancellationEpoch": epoch, "activeTurns": the stored list, or [] when it
// does not parse}.
[[nodiscard]] std::string budget_admission_closed_payload(std::uint64_t epoch, std::string_view active_turns_json);

// Persists the fence with the run's active turns (with `quota`, an open
// run also becomes 'quota_paused') and adopts it; the control row, or the
// store's text, in which case nothing live has changed yet.
boost::asio::awaitable<Result<team::TeamRunControl, std::string>> close_team_admission(storage::Database& database,
                                                                                          const std::string& run_id,
                                                                                          TeamRunState& run,
                                                                                          bool quota);

}  // namespace qz::team
