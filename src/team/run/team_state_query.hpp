#pragma once
// What the interface reads of a team run: its live state (its observability
// and economics refreshed first), its turn ledger, and its two metric
// reads. Log target quillarbor_lib::commands::team.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "team/store/team_metrics.hpp"
#include "team/store/team_turns.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

// The run's state, or null when it is not live. A run with a row is
// refreshed first, so a run that has a row but no live entry answers with
// the economics refresh's text.
boost::asio::awaitable<Result<json::Value, std::string>> read_team_state(storage::Database& database,
                                                                         TeamRegistry& registry, std::string run_id);

// By start time, then id: "Unknown Team run {id}" without a run row.
boost::asio::awaitable<Result<std::vector<team::TeamTurnLedgerRow>, std::string>> list_team_run_turns(
    storage::Database& database, std::string run_id);

// At the current time; an unknown run fails on the metrics' first read.
boost::asio::awaitable<Result<team::TeamRuntimeMetrics, std::string>> read_team_p1_metrics(
    storage::Database& database, std::string run_id);
boost::asio::awaitable<Result<team::TeamAcceptanceMetrics, std::string>> read_team_p2_metrics(
    storage::Database& database, std::string run_id);

}  // namespace qz::team
