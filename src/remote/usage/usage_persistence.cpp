/*
 * Moves usage windows between the sync's own form and the storage tables. Both persist functions
 * work in two passes, first the reset times and then the account rows; they differ in that a probe
 * replaces the agent's whole set while a wake turn upserts single rows. Storage failures on
 * writing are logged and the work goes on, whereas a failed read is returned to the caller.
 * account_usage_row and window_of_row are the two directions of the conversion and need to change
 * together.
 */
#include "remote/usage/usage_persistence.hpp"

#include <algorithm>
#include <limits>

#include "agents/usage_windows.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "remote/usage/usage_window_conversion.hpp"

namespace qz::remote {
namespace {

using agents::normalize_window_type;
using agents::reset_time_seconds;

// Normalizes the type before storing, so the reset-time table is keyed by the normal name while
// the account rows keep the type as given. A failure is only logged, which lets the caller's loop
// carry on with its next window.
void refresh_reset_time(storage::Database& database, std::string_view agent_id, std::string_view window_type,
                        double resets_at, std::int64_t now) {
  const std::string normal = normalize_window_type(window_type);
  if (auto stored = storage::upsert_usage_window(database, agent_id, normal, reset_time_seconds(resets_at), now);
      !stored) {
    QZ_LOG_WARN(kUsageSyncLogTarget, "[usage-sync] persist failed for {}/{}: {}", agent_id, normal,
                stored.error().display());
  }
}

AccountUsageWindow window_of_row(storage::AccountUsageWindow row) {
  AccountUsageWindow window{.agent_id = std::move(row.agent_id)};
  window.scope_id = std::move(row.scope_id);
  window.window_type = std::move(row.window_type);
  window.window_label = std::move(row.window_label);
  window.used_percent = row.used_percent;
  window.remaining_percent = row.remaining_percent;
  window.resets_at = row.resets_at;
  // A negative stored length is dropped, because the cast would turn -1 into 18446744073709551615
  // minutes.
  if (row.window_duration_mins.has_value() && *row.window_duration_mins >= 0) {
    window.window_duration_mins = static_cast<std::uint64_t>(*row.window_duration_mins);
  }
  window.credits_balance = std::move(row.credits_balance);
  window.credits_unlimited = row.credits_unlimited;
  window.plan_type = std::move(row.plan_type);
  window.warning = row.warning;
  window.updated_at = row.updated_at;
  return window;
}

}  // namespace

Result<agents::AgentId, std::string> parse_usage_sync_agent(std::string_view agent_id) {
  if (agent_id == "claude_code") return agents::AgentId::kClaudeCode;
  if (agent_id == "codex") return agents::AgentId::kCodex;
  if (agent_id == "grok") return agents::AgentId::kGrok;
  return fail("Usage sync is not available for agent '" + std::string(agent_id) + "'.");
}

storage::AccountUsageWindow account_usage_row(const AccountUsageWindow& window, std::int64_t now) {
  storage::AccountUsageWindow row;
  row.agent_id = window.agent_id;
  row.scope_id = window.scope_id;
  // The row needs a type, so an untyped window is stored as "usage" and reads back with that type
  // rather than with none.
  row.window_type = window.window_type.value_or("usage");
  row.window_label = window.window_label;
  row.used_percent = window.used_percent;
  row.remaining_percent = window.remaining_percent;
  row.resets_at = window.resets_at;
  if (window.window_duration_mins.has_value()) {
    // Storage is signed, so larger values are clamped: 9223372036854775808 is stored as
    // 9223372036854775807. Unclamped, it would turn negative and window_of_row would drop it on
    // reading.
    row.window_duration_mins = static_cast<std::int64_t>(std::min<std::uint64_t>(
        *window.window_duration_mins, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  }
  row.credits_balance = window.credits_balance;
  row.credits_unlimited = window.credits_unlimited;
  row.plan_type = window.plan_type;
  row.warning = window.warning;
  row.updated_at = now;
  return row;
}

void persist_usage_windows(storage::Database& database, std::string_view agent_id,
                           const std::vector<AccountUsageWindow>& windows, std::int64_t now) {
  for (const AccountUsageWindow& window : windows) {
    // A window lacking a type or a reset time is passed over here but still gets its account row
    // below.
    if (window.window_type.has_value() && window.resets_at.has_value()) {
      refresh_reset_time(database, agent_id, *window.window_type, *window.resets_at, now);
    }
  }
  std::vector<storage::AccountUsageWindow> rows;
  rows.reserve(windows.size());
  for (const AccountUsageWindow& window : windows) rows.push_back(account_usage_row(window, now));
  // The rows carry the agent id of their windows, not the argument, so callers must pass windows
  // that belong to agent_id. An empty list leaves the agent without account rows.
  if (auto replaced = storage::replace_account_usage_windows(database, agent_id, rows); !replaced) {
    QZ_LOG_WARN(kUsageSyncLogTarget, "[usage-sync] account usage replace failed for {}: {}", agent_id,
                replaced.error().display());
  }
}

void persist_wake_turn_windows(storage::Database& database,
                               const std::vector<agents::claude_code::RateLimitInfo>& items, std::int64_t now) {
  constexpr std::string_view kAgent = "claude_code";
  for (const auto& item : items) {
    if (item.rate_limit_type.has_value() && item.resets_at.has_value()) {
      refresh_reset_time(database, kAgent, *item.rate_limit_type, *item.resets_at, now);
    }
  }
  for (const auto& item : items) {
    auto window = rate_limit_info_window(item);
    // An item that yields no window gets no account row, yet its reset time may already have been
    // refreshed by the loop above.
    if (!window.has_value()) continue;
    const storage::AccountUsageWindow row = account_usage_row(*window, now);
    if (auto stored = storage::upsert_account_usage_window(database, row); !stored) {
      QZ_LOG_WARN(kUsageSyncLogTarget, "[usage-sync] account usage persist failed for {}/{}: {}", kAgent,
                  row.window_type, stored.error().display());
    }
  }
}

Result<std::vector<AccountUsageWindow>, std::string> cached_account_usage_windows(storage::Database& database,
                                                                                  std::string_view agent_id) {
  auto rows = storage::list_account_usage_window_rows(database);
  if (!rows.has_value()) return fail(rows.error().display());
  std::vector<AccountUsageWindow> windows;
  for (storage::AccountUsageWindow& row : *rows) {
    // The listing covers all agents and is filtered here. An agent with no rows gives an empty
    // vector, not a failure.
    if (!agent_id.empty() && row.agent_id != agent_id) continue;
    // Moving out of the row is fine because the fetched list is local and each row is visited
    // once.
    windows.push_back(window_of_row(std::move(row)));
  }
  return windows;
}

}  // namespace qz::remote
