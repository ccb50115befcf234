#pragma once
// The usage sync: start the agent's own CLI briefly as a probe, store the
// windows it reports, and answer with what the tables now hold for it. A
// probe that reports no window keeps the cached rows. Probes run one at a
// time per sync on the blocking pool; two syncs may run side by side.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "remote/usage/account_usage_window.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// The main database outlives every job these start, so they hold a reference.
boost::asio::awaitable<Result<std::vector<AccountUsageWindow>, std::string>> sync_agent_usage(
    storage::Database& database, std::string agent_id);

// Every stored window of every agent, in the table's order; read on the
// blocking pool.
boost::asio::awaitable<Result<std::vector<AccountUsageWindow>, std::string>> list_account_usage_windows(
    storage::Database& database);

}  // namespace qz::remote
