#pragma once
// The live state of one managed agent turn: the usage and output the
// provider reported, whether the turn was dispatched, and the terminal slot
// that says once how the turn ended. Whichever records first wins: the
// provider's own end, a failed dispatch or an orchestration teardown. The
// operations take the state with its lock already held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace qz::orchestration::managed {

enum class TerminalOutcome : std::uint8_t { kSucceeded, kFailed, kCancelled };

// "succeeded", "failed", "cancelled".
[[nodiscard]] std::string_view terminal_outcome_text(TerminalOutcome outcome);

struct ManagedTerminalEnvelope {
  std::optional<double> cost_usd;
  std::optional<std::string> error;
  json::Value output;  // a JSON text: the turn's segments joined with "\n"
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  TerminalOutcome outcome = TerminalOutcome::kSucceeded;
};

// A terminal that cannot be attested, with the reason.
struct FailedTerminal {
  std::string message;
};

using TerminalSlot = std::variant<std::monostate, FailedTerminal, ManagedTerminalEnvelope>;

struct TurnState {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<double> cost_usd;
  TerminalSlot terminal;
  std::vector<std::string> segments;
  std::string current_segment;
  std::optional<std::string> failure_text;
  bool turn_dispatched = false;
  bool terminal_handed_out = false;

  [[nodiscard]] bool has_terminal() const { return !std::holds_alternative<std::monostate>(terminal); }
};

// The first 16,384 characters of a diagnostic, without a marker.
[[nodiscard]] std::string bound_terminal_text(std::string_view text);

// The provider's end of the turn; a turn without complete usage, or with
// counts beyond the durable integer range, records a failed terminal.
void record_managed_terminal(TurnState& turn, TerminalOutcome outcome, std::optional<std::string> diagnostic);
// A failure of the dispatched turn; an earlier failure text wins.
void record_turn_failure(TurnState& turn, TerminalOutcome outcome, std::string_view text);
// Teardown after the turn was dispatched.
void record_teardown_cancelled_terminal(TurnState& turn);
// Teardown before any turn was dispatched: cancelled with zero usage.
void record_teardown_cancellation(TurnState& turn, std::string_view text);
// The non-empty finished segments, then a non-empty current one, joined.
[[nodiscard]] std::string joined_turn_output(const TurnState& turn);

inline constexpr std::string_view kTeardownBeforeEnvelope =
    "Managed agent turn was cancelled by orchestration teardown before a provider terminal envelope";

}  // namespace qz::orchestration::managed
