#pragma once
// The close of an ACP prompt turn: `begin_acp_turn` resets the accumulator,
// `finish_acp_turn` builds the closing events once per turn (full text, full
// thinking, an early-stop notice or the error with a quota event, and one
// turn_complete with duration, usage, cost and stop reason). A second close
// of the same turn yields nothing and logs a warning. The events are
// returned, not emitted: the caller emits them after its own bookkeeping.
//
// Also the small readers and classifiers of the close: usage, cost ticks,
// the quota and credit-exhaustion classifiers and the child status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_id.hpp"
#include "agents/events/frontend_event.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

// How a turn ended: the agent's answer (stop reason and usage object) or a
// failure text.
struct AcpTurnResult {
  std::optional<std::string> failure;
  std::string stop_reason = "end_turn";
  std::optional<json::Value> usage;
};

void begin_acp_turn(const AcpSharedState& state);

// The events carry `session_id` as a view: it must outlive them.
[[nodiscard]] std::vector<agents::FrontendEvent> finish_acp_turn(const AcpSharedState& state, AgentId agent,
                                                                      std::string_view session_id,
                                                                      const AcpTurnResult& result);

// A member that holds a JSON number written as a non-negative integer.
[[nodiscard]] std::optional<std::uint64_t> read_acp_count(const json::Value& object, std::string_view key);

[[nodiscard]] agents::UsageInfo read_acp_usage(const json::Value& usage,
                                                    std::optional<std::uint64_t> context_window);
// `costUsdTicks` (ten-billionths of a dollar) in dollars.
[[nodiscard]] std::optional<double> read_acp_cost_ticks(const json::Value& usage);
// "usage_limit", "credits_depleted" or "spend_limit".
[[nodiscard]] std::optional<std::string> classify_rpc_quota_error(std::string_view text);
[[nodiscard]] std::optional<std::string> detect_credit_exhaustion(std::string_view text);
// "done", "interrupted" or "error".
[[nodiscard]] std::string normalize_child_status(std::string_view status);

}  // namespace qz::agents::acp
