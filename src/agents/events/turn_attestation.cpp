/*
 * Folds a managed turn's events into its attestation and settles the outcome once. Text deltas
 * gather in the current segment, which a text_complete event closes; usage, cost and the first
 * failure are stored beside it. A turn_complete or process_exited event then builds the terminal
 * from that stored state, so whatever should count must be applied before it. Other failures are
 * only remembered, and they keep a later turn_complete from counting as completed.
 */
#include "agents/events/turn_attestation.hpp"

#include <cmath>
#include <limits>

namespace qz::agents {
namespace {

constexpr std::uint64_t kDurableIntegerMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::string_view kOutputLimitFailure = "Managed agent output exceeded the 2 MiB native attestation limit";

// Counts one extra byte per segment for the line feed attested_output adds: closed segments "ab"
// and "cde" give 3 + 4 = 7.
std::size_t closed_size(const TurnAttestation& turn) {
  std::size_t size = 0;
  for (const auto& segment : turn.closed_segments) size += segment.size() + 1;
  return size;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return value->as_u64();
}

std::optional<std::string> string_at(const json::Value& event, std::string_view key) {
  const json::Value* value = event.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->as_string();
}

bool mentions_cancel(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("cancel") != std::string::npos || text.find("abort") != std::string::npos ||
         text.find("interrupt") != std::string::npos;
}

}  // namespace

std::string TurnAttestation::attested_output() const {
  std::string out;
  for (const auto& segment : closed_segments) {
    out += segment;
    out += '\n';
  }
  out += current_segment;
  return out;
}

std::size_t TurnAttestation::attested_size() const { return closed_size(*this) + current_segment.size(); }

std::string truncate_text_chars(std::string_view text) {
  std::size_t chars = 0;
  // Cuts only in front of a byte that starts a character, so a sequence is never split. For the
  // bytes C3 A9, C3 is counted and A9, whose top bits are 10, is not.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a sequence starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == kFailureTextLimit) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

void record_attestation_failure(TurnAttestation& turn, std::string_view text) {
  // The first failure stays; later ones are usually its consequences and are ignored.
  if (!turn.failure) turn.failure = truncate_text_chars(text);
}

void append_output_delta(TurnAttestation& turn, std::string_view text) {
  const std::size_t size = turn.attested_size();
  // Testing the delta's own size first keeps the unsigned subtraction from wrapping. With
  // 2,097,150 bytes stored, a delta of 2 bytes fits, while one of 3 is left out whole and recorded
  // as a failure.
  if (text.size() <= kAttestedOutputLimit && size <= kAttestedOutputLimit - text.size()) {
    turn.current_segment += text;
  } else {
    record_attestation_failure(turn, kOutputLimitFailure);
  }
}

void close_output_segment(TurnAttestation& turn, const std::optional<std::string>& full_text) {
  if (full_text) {
    // The full text replaces the deltas of the current segment, so only the closed segments are
    // added to it. When it is too large the segment stays open with the deltas it had.
    if (closed_size(turn) + full_text->size() > kAttestedOutputLimit) {
      record_attestation_failure(turn, kOutputLimitFailure);
      return;
    }
    turn.current_segment = *full_text;
  }
  if (!turn.current_segment.empty()) {
    turn.closed_segments.push_back(std::move(turn.current_segment));
    // A moved-from string has unspecified content, so it is emptied explicitly before the next
    // deltas are appended.
    turn.current_segment.clear();
  }
}

void record_turn_terminal(TurnAttestation& turn, TurnTerminalKind kind, std::optional<std::string> message) {
  // The first terminal wins; a process_exited after turn_complete cannot change the outcome.
  if (turn.terminal) return;
  TurnTerminal terminal;
  terminal.kind = kind;
  // Taken before the usage checks below, which may overwrite kind and message but leave these two
  // alone.
  terminal.ended_as = kind;
  terminal.ended_with = message;
  terminal.message = std::move(message);
  terminal.input_tokens = turn.input_tokens;
  terminal.output_tokens = turn.output_tokens;
  terminal.cost_usd = turn.cost_usd;
  terminal.output = turn.attested_output();
  std::vector<std::string> missing;
  if (!turn.input_tokens) missing.emplace_back("input_tokens");
  if (!turn.output_tokens) missing.emplace_back("output_tokens");
  if (!missing.empty()) {
    // Without a message and with only the output count absent, this reads "Managed agent reached a
    // native terminal without complete usage; missing output_tokens".
    std::string text = terminal.message.value_or("Managed agent reached a native terminal without complete usage") +
                       "; missing " + missing[0];
    if (missing.size() > 1) text += ", " + missing[1];
    terminal.kind = TurnTerminalKind::kFailed;
    terminal.message = truncate_text_chars(text);
  } else if (*turn.input_tokens > kDurableIntegerMax) {
    terminal.kind = TurnTerminalKind::kFailed;
    terminal.message = "Managed agent terminal input token count exceeds the durable integer range";
  } else if (*turn.output_tokens > kDurableIntegerMax) {
    terminal.kind = TurnTerminalKind::kFailed;
    terminal.message = "Managed agent terminal output token count exceeds the durable integer range";
  } else if (terminal.message) {
    terminal.message = truncate_text_chars(*terminal.message);
  }
  turn.terminal = std::move(terminal);
}

void evaluate_turn_complete(TurnAttestation& turn, const json::Value& event, bool teardown_requested) {
  const auto stop = string_at(event, "stop_reason");
  const auto terminal_reason = string_at(event, "terminal_reason");
  if (const json::Value* cost = event.find("cost_usd"); cost != nullptr && cost->is_number()) {
    const double value = *cost->as_f64();
    if (std::isfinite(value) && (value >= 0.0 || value == 0.0)) {
      // Negative zero compares equal to zero and is stored as plain 0.0.
      turn.cost_usd = value == 0.0 ? 0.0 : value;
    } else {
      record_attestation_failure(turn, "Managed agent terminal cost is not finite and non-negative");
    }
  }
  if (const json::Value* usage = event.find("usage")) {
    // A count that is absent or unreadable here leaves the one from an earlier usage_update in
    // place.
    if (auto input = non_negative_integer(usage->find("input_tokens"))) turn.input_tokens = input;
    if (auto output = non_negative_integer(usage->find("output_tokens"))) turn.output_tokens = output;
  }
  // Recorded before the outcome is chosen, because a failure rules out the completed branch. The
  // largest accepted count is 9,223,372,036,854,775,807.
  if (turn.input_tokens && *turn.input_tokens > kDurableIntegerMax) {
    record_attestation_failure(turn, "Managed agent input token count exceeds the durable integer range");
  }
  if (turn.output_tokens && *turn.output_tokens > kDurableIntegerMax) {
    record_attestation_failure(turn, "Managed agent output token count exceeds the durable integer range");
  }
  const std::string shown_stop = stop && !stop->empty() ? *stop : "missing";
  const std::string shown_terminal = terminal_reason ? *terminal_reason : "missing";
  TurnTerminalKind kind = TurnTerminalKind::kFailed;
  std::string text;
  // Tested first, so a requested teardown yields a cancelled turn even when the stop reason is
  // end_turn.
  if (teardown_requested) {
    kind = TurnTerminalKind::kCancelled;
    text = "Managed agent turn was cancelled by orchestration teardown before its provider terminal was accepted "
           "(stop_reason=" + shown_stop + ", terminal_reason=" + shown_terminal + ")";
  } else if (stop && (*stop == "end_turn" || *stop == "completed") &&
             (!terminal_reason || *terminal_reason == "completed") && !turn.failure) {
    // An absent terminal_reason is accepted, any value other than "completed" is not. Missing
    // usage can still turn this into a failure inside record_turn_terminal.
    record_turn_terminal(turn, TurnTerminalKind::kCompleted, std::nullopt);
    return;
  } else {
    // A stop reason such as "user_interrupted" counts as cancelled, one such as "max_tokens" as
    // failed.
    const bool cancelled = (stop && mentions_cancel(*stop)) || (terminal_reason && mentions_cancel(*terminal_reason));
    kind = cancelled ? TurnTerminalKind::kCancelled : TurnTerminalKind::kFailed;
    text = "Managed agent turn ended without an explicit successful terminal status (stop_reason=" + shown_stop +
           ", terminal_reason=" + shown_terminal + ")";
  }
  // The earlier failure leads, so it survives when truncation cuts the end of the message.
  std::string message = turn.failure ? *turn.failure + "; " + text : text;
  record_turn_terminal(turn, kind, truncate_text_chars(message));
}

void apply_managed_turn_event(TurnAttestation& turn, const json::Value& event, bool teardown_requested) {
  if (turn.terminal) return;
  const auto type = string_at(event, "type");
  if (!type) return;
  if (*type == "text_delta") {
    if (auto text = string_at(event, "text")) append_output_delta(turn, *text);
  } else if (*type == "usage_update") {
    if (const json::Value* usage = event.find("usage")) {
      if (auto input = non_negative_integer(usage->find("input_tokens"))) turn.input_tokens = input;
      if (auto output = non_negative_integer(usage->find("output_tokens"))) turn.output_tokens = output;
    }
  } else if (*type == "text_complete") {
    // When full_text is absent or not a string, the segment is closed with the deltas gathered so
    // far.
    close_output_segment(turn, string_at(event, "full_text"));
  } else if (*type == "turn_complete") {
    evaluate_turn_complete(turn, event, teardown_requested);
  } else if (*type == "process_error") {
    // This only records the failure; the turn stays open until turn_complete or process_exited
    // sets the terminal.
    record_attestation_failure(turn, string_at(event, "error").value_or("Managed agent process failed"));
  } else if (*type == "process_exited") {
    std::string suffix;
    if (const json::Value* code = event.find("exit_code"); code != nullptr && code->is_i64()) {
      suffix = " (" + std::to_string(*code->as_i64()) + ")";
    }
    record_attestation_failure(turn, "Managed agent process exited" + suffix + " before successful completion");
    // The message is the first recorded failure, so after a process_error its text is reported
    // rather than the exit. The call above guarantees that one is set.
    record_turn_terminal(turn, teardown_requested ? TurnTerminalKind::kCancelled : TurnTerminalKind::kFailed,
                         turn.failure);
  } else if (*type == "quota_exhausted") {
    record_attestation_failure(turn, "Managed agent quota was exhausted before completion");
  } else if (*type == "rate_limit_warning") {
    // An absent status compares unequal to the literal, so a plain warning records nothing.
    if (string_at(event, "rate_limit_status") == "rejected") {
      record_attestation_failure(turn, "Managed agent quota was rejected before completion");
    }
  }
}

std::optional<std::string> find_event_session_id(const json::Value& payload) {
  for (std::string_view key : {"session_id", "sessionId", "brindle_session_id", "brindleSessionId"}) {
    // A key holding something other than a string is skipped and the next spelling is tried.
    if (auto id = string_at(payload, key)) return id;
  }
  return std::nullopt;
}

// Nothing is normalised: "/a/b" and "/a/b/" give different keys.
std::string managed_path_key(std::string_view path) { return std::string(path); }

}  // namespace qz::agents
