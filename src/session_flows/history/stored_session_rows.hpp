#pragma once
// Every stored session row (newest first), read on the blocking pool, for
// the commands that check a session's durable facts before they act.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// Fails with the listing's AppError text ("Database error: ...").
boost::asio::awaitable<Result<std::vector<storage::PersistedSession>, std::string>> read_session_rows(
    agents::AppState& state);

// The first row with exactly this id; null when none.
[[nodiscard]] const storage::PersistedSession* find_session_row(const std::vector<storage::PersistedSession>& rows,
                                                                std::string_view session_id);

}  // namespace qz::session_flows
