#pragma once
// AcpTurnState: what one prompt turn of an ACP session accumulates while the
// agent streams (text, thoughts, usage, cost, tool calls), read back once
// when the turn closes.
//
// It has a short blocking lock of its own and lives beside the session
// state: take the pointer out of `AcpSessionState::turn`, release the session
// lock, then lock the turn. The two locks are never held together.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/sync/guarded.hpp"

namespace qz::agents::acp {

// The last usage_update of the turn: tokens in use, the window size and the
// cost it carried.
struct AcpUsageSnapshot {
  std::uint64_t used = 0;
  std::uint64_t size = 0;
  std::optional<double> cost_usd;
};

// A tool call of the turn that has not ended yet.
struct AcpToolCallEntry {
  std::string tool_name;
  std::chrono::steady_clock::time_point started_at;
};

struct AcpTurnState {
  // The session's running cost (US dollars); kept across turns.
  std::optional<double> cumulative_cost_usd;
  std::optional<double> cost_at_turn_start;
  std::optional<std::uint64_t> last_total_tokens;
  std::optional<AcpUsageSnapshot> turn_usage_snapshot;
  std::string message_text;
  std::string thought_text;
  std::optional<std::chrono::steady_clock::time_point> turn_started_at;
  // The turn's open tool calls by toolCallId.
  std::map<std::string, AcpToolCallEntry> turn_tool_calls;
  // Plans reported in the session (never reset): names them "acp-plan-{n}".
  std::uint64_t plan_count = 0;
  // The turn's completion was produced; a second one is suppressed.
  bool turn_completed = false;
};

using AcpSharedTurn = std::shared_ptr<sync::Guarded<AcpTurnState>>;

}  // namespace qz::agents::acp
