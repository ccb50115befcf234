#pragma once
// Usage windows (the reset time per agent and window type) and account usage
// windows (the full account view per agent, scope, type and length). Both
// upserts refuse to move a window's state backwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {

class Database;

struct UsageWindow {
  std::string agent_id;
  std::string window_type;
  std::int64_t resets_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const UsageWindow&, const UsageWindow&) = default;
};

struct AccountUsageWindow {
  std::string agent_id;
  std::optional<std::string> scope_id;
  std::string window_type;
  std::optional<std::string> window_label;
  std::optional<double> used_percent;
  std::optional<double> remaining_percent;
  std::optional<double> resets_at;
  std::optional<std::int64_t> window_duration_mins;
  std::optional<std::string> credits_balance;
  std::optional<bool> credits_unlimited;
  std::optional<std::string> plan_type;
  bool warning = false;
  std::int64_t updated_at = 0;
  friend bool operator==(const AccountUsageWindow&, const AccountUsageWindow&) = default;
};

// The stored reset time never moves back; updated_at always takes the new
// value. "Upsert usage_window: " + error.
Result<void> upsert_usage_window(Database& database, std::string_view agent_id, std::string_view window_type,
                                 std::int64_t resets_at, std::int64_t updated_at);
// "Prepare usage_windows: ", "Query usage_windows: ", "Row: " + error.
Result<std::vector<UsageWindow>> list_usage_window_rows(Database& database);

// Stores the record under its trimmed scope and its window length (resolved
// from the stored rows when absent); an update from an older window, or one
// that shows usage going backwards within the same window, is skipped.
// "Resolve account_usage_window duration: ", "Upsert account_usage_window: ".
Result<void> upsert_account_usage_window(Database& database, const AccountUsageWindow& window);
// Scope '' and a negative length read as absent. "Prepare
// account_usage_windows: ", "Query account_usage_windows: ", "Row: ".
Result<std::vector<AccountUsageWindow>> list_account_usage_window_rows(Database& database);

// Replaces every window of the agent with the list, in one transaction: the
// stored set is always one probe's result, and any failure keeps the old
// set. Unlike the upsert above it applies no ordering rule: a probe is the
// whole truth for its agent, while the upsert merges single sightings.
// Scope trimmed ('' when blank), absent length -1; two rows of one key: the
// later wins. "Begin replace tx: ", "Clear account_usage_windows: ",
// "Insert account_usage_window: ", "Commit replace tx: " + error.
Result<void> replace_account_usage_windows(Database& database, std::string_view agent_id,
                                           const std::vector<AccountUsageWindow>& windows);

}  // namespace qz::storage

// Only written to the interface (the scheduler's window list), never read.
template <>
struct qz::json::RecordTraits<qz::storage::UsageWindow> {
  using R = storage::UsageWindow;
  static constexpr std::string_view name = "UsageWindow";
  static constexpr auto fields = std::make_tuple(field("agentId", &R::agent_id), field("windowType", &R::window_type),
                                                 field("resetsAt", &R::resets_at), field("updatedAt", &R::updated_at));
};
