#pragma once
// Where a usage sync's windows go: the reset time per agent and window type
// (`usage_windows`, normalized types) and the agent's whole window set
// (`account_usage_windows`), and how the stored set reads back. Writes never
// fail a sync: they are logged and the answer is what the tables hold.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_id.hpp"
#include "agents/claude_code/stream/stream_records.hpp"
#include "core/result.hpp"
#include "remote/usage/account_usage_window.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// "claude_code", "codex" or "grok", exactly; else "Usage sync is not
// available for agent '{id}'.".
Result<agents::AgentId, std::string> parse_usage_sync_agent(std::string_view agent_id);

// The stored row of a window: "usage" when it has no type, the sync time as
// its update time.
[[nodiscard]] storage::AccountUsageWindow account_usage_row(const AccountUsageWindow& window, std::int64_t now);

// One probe's windows: each typed window with a reset time refreshes its
// `usage_windows` row, then the agent's account rows become exactly these.
void persist_usage_windows(storage::Database& database, std::string_view agent_id,
                           const std::vector<AccountUsageWindow>& windows, std::int64_t now);
// The wake turn's sightings merge into the stored rows one by one instead.
void persist_wake_turn_windows(storage::Database& database, const std::vector<agents::claude_code::RateLimitInfo>& items,
                               std::int64_t now);

// The agent's stored windows (every agent's when `agent_id` is empty), in
// the table's order; the database failure's text on error.
Result<std::vector<AccountUsageWindow>, std::string> cached_account_usage_windows(storage::Database& database,
                                                                                  std::string_view agent_id);

}  // namespace qz::remote
