#pragma once
// Telling the interface and the usage ledger what a run's members have
// used so far: the run's state is sent on "team:state" and every member's
// figures are written to `team_usage_ledger`. A run that is not live
// announces nothing.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "team/state/team_member_events.hpp"

namespace qz::storage {
class Database;
}  // namespace qz::storage

namespace qz::team {

// Every member's figures of the live run written to `team_usage_ledger`
// (a stored counter never goes down); a member whose row cannot be written
// is logged and the next one is written. False when the run is not live.
boost::asio::awaitable<bool> persist_team_usage(TeamRegistry& registry, storage::Database& database,
                                               const std::string& run_id);

boost::asio::awaitable<void> announce_team_usage(const TeamMemberEvents& events, const std::string& run_id);

// The member's active ledger rows take the model settings it reported
// ("fast" or "standard" for the mode), then the run's metrics are read
// again.
boost::asio::awaitable<void> enrich_member_turns(const TeamMemberEvents& events, const std::string& run_id,
                                                 const std::string& session_id, std::optional<std::string> model,
                                                 std::optional<std::string> effort, std::optional<bool> fast_mode);

}  // namespace qz::team
