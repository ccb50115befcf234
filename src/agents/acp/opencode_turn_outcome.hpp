#pragma once
// The outcome of an OpenCode orchestration turn, reduced from the session's
// chat events (the JSON form of its agent-neutral events, one object with a
// "type" each): the answer text, the cost and the token counts of the turn,
// and whether an event ended it.
//
// The record is shared by the chat listener and the waiting command; the
// caller serialises the events of one turn through its lock, so deltas are
// appended in arrival order. Pure otherwise.

#include <cstdint>
#include <string>
#include <variant>

#include "core/json/value.hpp"

namespace qz::agents::acp {

struct OpenCodeTurnState {
  // Streamed text appended; replaced by the complete text when it comes.
  std::string output;
  double cost_usd = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

namespace opencode_turn {
struct Continue {};
struct Finished {};
struct Failed {
  std::string message;
};
}  // namespace opencode_turn
using OpenCodeTurnOutcome = std::variant<opencode_turn::Continue, opencode_turn::Finished, opencode_turn::Failed>;

// By the event's "type": "text_delta" appends "text", "text_complete"
// replaces the text with "full_text" (each only when a string);
// "turn_complete" records "cost_usd" (any number, else 0) and, when "usage"
// is present, its "input_tokens" and "output_tokens" (non-negative integers,
// else 0), then finishes when "stop_reason" is absent, not text or exactly
// "end_turn", else fails with "OpenCode orchestration stopped before
// successful completion ({stop_reason})."; "process_error" fails with its
// "error" text or "OpenCode ACP session failed."; "process_exited" fails with
// "OpenCode ACP session exited before completing the handover turn.". Every
// other event (not an object, no text "type", another kind) continues and
// changes nothing.
OpenCodeTurnOutcome apply_turn_event(OpenCodeTurnState& state, const json::Value& event);

}  // namespace qz::agents::acp
