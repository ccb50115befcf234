#pragma once
// What the Team code reads out of one member agent event: the account's
// credit balance, how a turn ended, its token-usage figures and the paths a
// file tool edited. Pure and total: a value, or nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace qz::team {

// `credits_balance` (or, only when that key is absent, `creditsBalance`): a
// number, or a text such as "$1,234.50"; only zero or a positive finite value.
[[nodiscard]] std::optional<double> parse_credit_balance(const json::Value& event);

// How a member's sub-agent ended, from the event's `status`: "failed",
// "interrupted" or "completed". An agent that shut the child down stopped
// it before its end; a child the agent no longer knows has failed.
[[nodiscard]] std::string_view classify_native_child_status(const json::Value& event);

// How a member's turn ended, from a "turn_complete" event: any non-null
// `error` fails it; else the first present of `stop_reason`, `stopReason`
// and `reason` decides (a non-text one reads as empty).
[[nodiscard]] std::string_view classify_turn_terminal_status(const json::Value& event);

struct TeamUsageUpdate {
  std::optional<std::uint64_t> cumulative_input_tokens{};
  std::optional<std::uint64_t> cumulative_output_tokens{};
  std::optional<std::uint64_t> cumulative_reasoning_output_tokens{};
  std::optional<std::uint64_t> input_tokens{};
  std::optional<std::uint64_t> output_tokens{};
  std::optional<std::uint64_t> reasoning_output_tokens{};
  std::optional<std::uint64_t> cache_read_input_tokens{};
  bool turn_ended = false;
  friend bool operator==(const TeamUsageUpdate&, const TeamUsageUpdate&) = default;
};

// From a "turn_complete" or "usage_update" event that has `usage`.
[[nodiscard]] std::optional<TeamUsageUpdate> read_turn_usage_update(const json::Value& event);

// The paths of a Write, Edit or MultiEdit tool start, sorted, each once.
[[nodiscard]] std::vector<std::string> read_edited_paths(const json::Value& event);

}  // namespace qz::team
