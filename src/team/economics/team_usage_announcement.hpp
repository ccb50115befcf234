#pragma once
// Telling the interface and the usage ledger what a run's members have
// used so far: the run's state is sent on "team:state" and every member's
// figures are written to `team_usage_ledger`. A run that is not live
// announces nothing.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "team/state/team_member_events.hpp"

namespace qz::team {

boost::asio::awaitable<void> announce_team_usage(const TeamMemberEvents& events, const std::string& run_id);

// The member's active ledger rows take the model settings it reported
// ("fast" or "standard" for the mode), then the run's metrics are read
// again.
boost::asio::awaitable<void> enrich_member_turns(const TeamMemberEvents& events, const std::string& run_id,
                                                 const std::string& session_id, std::optional<std::string> model,
                                                 std::optional<std::string> effort, std::optional<bool> fast_mode);

}  // namespace qz::team
