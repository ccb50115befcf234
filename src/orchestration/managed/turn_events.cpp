/*
 * Bridges two records of the same turn: the agent side's attestation, on which the event rules
 * run, and the managed turn state, which keeps the result. Each event lends the state's values to
 * a temporary attestation, applies the rules, and copies the values back before any terminal is
 * recorded.
 */
#include "orchestration/managed/turn_events.hpp"

#include "agents/events/turn_attestation.hpp"

namespace qz::orchestration::managed {
namespace {

// Any kind other than completed or failed ends as cancelled, so an unexpected value is not
// reported as a success.
TerminalOutcome outcome_of_turn_end(agents::TurnTerminalKind kind) {
  switch (kind) {
    case agents::TurnTerminalKind::kCompleted:
      return TerminalOutcome::kSucceeded;
    case agents::TurnTerminalKind::kFailed:
      return TerminalOutcome::kFailed;
    case agents::TurnTerminalKind::kCancelled:
      break;
  }
  return TerminalOutcome::kCancelled;
}

}  // namespace

void apply_turn_event(TurnState& turn, const json::Value& event, bool teardown_requested) {
  if (turn.has_terminal()) return;
  // The event rules work on the agent side's record; the reported values
  // come back, and the end of the turn is recorded by this state's own
  // recorder, which makes the usage checks itself.
  agents::TurnAttestation attested{.input_tokens = turn.input_tokens,
                                   .output_tokens = turn.output_tokens,
                                   .cost_usd = turn.cost_usd,
                                   .terminal = std::nullopt,
                                   .closed_segments = std::move(turn.segments),
                                   .current_segment = std::move(turn.current_segment),
                                   .failure = turn.failure_text};
  agents::apply_managed_turn_event(attested, event, teardown_requested);
  // These values must be back in `turn` before the terminal is recorded, because the recorder
  // reads the token counts and joins the segments from there. A completed turn with no token count
  // thus becomes a failed terminal.
  turn.input_tokens = attested.input_tokens;
  turn.output_tokens = attested.output_tokens;
  turn.cost_usd = attested.cost_usd;
  turn.segments = std::move(attested.closed_segments);
  turn.current_segment = std::move(attested.current_segment);
  turn.failure_text = std::move(attested.failure);
  if (attested.terminal) {
    record_managed_terminal(turn, outcome_of_turn_end(attested.terminal->ended_as),
                            std::move(attested.terminal->ended_with));
  }
}

// Looks only at the event, not at the turn state; a missing or non-string `type` gives false.
bool is_turn_end_event(const json::Value& event) {
  const json::Value* type = event.find("type");
  const std::string* text = type != nullptr ? type->as_string() : nullptr;
  return text != nullptr && (*text == "turn_complete" || *text == "process_exited");
}

}  // namespace qz::orchestration::managed
