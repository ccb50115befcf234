/*
 * Fills the terminal slot of a turn, and leaves it alone once filled. The provider's end, a turn
 * failure and a teardown after dispatch all pass through one recorder, which demands both token
 * counts before it builds an envelope. A teardown before dispatch writes its envelope directly,
 * since no usage can be expected.
 */
#include "orchestration/managed/turn_state.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/utf8.hpp"
#include "orchestration/model/orchestration_errors.hpp"

namespace qz::orchestration::managed {
namespace {

constexpr std::size_t kTerminalTextChars = 16'384;
// The largest signed 64-bit value; a count equal to it is still accepted.
constexpr std::uint64_t kDurableMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

std::string_view terminal_outcome_text(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::kSucceeded:
      return "succeeded";
    case TerminalOutcome::kFailed:
      return "failed";
    case TerminalOutcome::kCancelled:
      break;
  }
  return "cancelled";
}

std::string bound_terminal_text(std::string_view text) { return std::string(utf8_leading_characters(text, kTerminalTextChars)); }

// Skipping empty pieces avoids stray newlines: segments `a`, an empty one and `b`, with current
// `c`, give three lines.
std::string joined_turn_output(const TurnState& turn) {
  std::string joined;
  auto add = [&joined](const std::string& piece) {
    if (piece.empty()) return;
    if (!joined.empty()) joined += '\n';
    joined += piece;
  };
  for (const auto& segment : turn.segments) add(segment);
  add(turn.current_segment);
  return joined;
}

void record_managed_terminal(TurnState& turn, TerminalOutcome outcome, std::optional<std::string> diagnostic) {
  if (turn.has_terminal()) return;
  // Missing usage overrides the requested outcome, even success. With only the output count
  // absent, the text becomes the diagnostic followed by `; missing output_tokens`. A missing cost
  // is allowed and stays empty in the envelope.
  if (!turn.input_tokens || !turn.output_tokens) {
    std::string missing;
    if (!turn.input_tokens) missing = "input_tokens";
    if (!turn.output_tokens) missing += missing.empty() ? "output_tokens" : ", output_tokens";
    const std::string message = fmt::format(
        "{}; missing {}", diagnostic.value_or("Managed agent reached a native terminal without complete usage"),
        missing);
    turn.terminal = FailedTerminal{bound_terminal_text(unattested_usage_diagnostic(message).text())};
    return;
  }
  if (*turn.input_tokens > kDurableMax) {
    turn.terminal = FailedTerminal{"Managed agent terminal input token count exceeds the durable integer range"};
    return;
  }
  if (*turn.output_tokens > kDurableMax) {
    turn.terminal = FailedTerminal{"Managed agent terminal output token count exceeds the durable integer range"};
    return;
  }
  turn.terminal = ManagedTerminalEnvelope{.cost_usd = turn.cost_usd,
                                          .error = std::move(diagnostic),
                                          .output = json::Value(joined_turn_output(turn)),
                                          .input_tokens = *turn.input_tokens,
                                          .output_tokens = *turn.output_tokens,
                                          .outcome = outcome};
}

void record_turn_failure(TurnState& turn, TerminalOutcome outcome, std::string_view text) {
  if (turn.has_terminal()) return;
  // Keeps the first failure as the cause, so a later one such as a closed stream does not replace
  // it. The stored text also serves as the diagnostic.
  if (!turn.failure_text) turn.failure_text = bound_terminal_text(text);
  record_managed_terminal(turn, outcome, turn.failure_text);
}

// Still subject to the usage check: if the teardown comes before both counts were reported, the
// slot gets a failed terminal built from this text, not a cancelled envelope.
void record_teardown_cancelled_terminal(TurnState& turn) {
  if (turn.has_terminal()) return;
  if (!turn.failure_text) turn.failure_text = std::string(kTeardownBeforeEnvelope);
  record_managed_terminal(turn, TerminalOutcome::kCancelled, turn.failure_text);
}

void record_teardown_cancellation(TurnState& turn, std::string_view text) {
  if (turn.has_terminal()) return;
  // Bypasses the recorder on purpose: with no counts reported it would store a failed terminal,
  // while explicit zeros let the turn end as cancelled.
  turn.terminal = ManagedTerminalEnvelope{.cost_usd = 0.0,
                                          .error = std::string(text),
                                          .output = json::Value(joined_turn_output(turn)),
                                          .input_tokens = 0,
                                          .output_tokens = 0,
                                          .outcome = TerminalOutcome::kCancelled};
}

}  // namespace qz::orchestration::managed
