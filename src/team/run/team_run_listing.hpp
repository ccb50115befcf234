#pragma once
// The unfinished Team runs as the store holds them (running, quota-paused,
// draining or interrupted), for the recovery after a restart and for a
// lead's own run. Database reads only: no live state, no lock, no event.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "team/store/team_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

// Newest first.
boost::asio::awaitable<Result<std::vector<TeamRunRecord>, std::string>> list_interrupted_team_runs(
    storage::Database& database);
// The lead's newest unfinished run.
boost::asio::awaitable<Result<std::optional<TeamRunRecord>, std::string>> find_team_run_for_lead(
    storage::Database& database, std::string lead_session_id);

}  // namespace qz::team
