/*
 * Folds the chat events of one turn into a running state and tells the caller after each whether
 * to continue or how the turn ended. Text and usage gather in the state, which the caller passes
 * again with each event, in order. Events that don't matter here leave it untouched and continue.
 */
#include "agents/acp/opencode_turn_outcome.hpp"

#include <fmt/format.h>

namespace qz::agents::acp {
namespace opencode_turn_outcome_detail {

const std::string* string_member(const json::Value& event, std::string_view key) {
  const json::Value* member = event.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

// Missing, negative, fractional or not a number: 0.
std::uint64_t token_count(const json::Value& usage, std::string_view key) {
  const json::Value* count = usage.find(key);
  // The kind check must come first, as the unchecked read relies on it.
  return count != nullptr && count->kind() == json::Value::Kind::kUnsigned ? count->unsigned_unchecked() : 0;
}

}  // namespace opencode_turn_outcome_detail

OpenCodeTurnOutcome apply_turn_event(OpenCodeTurnState& state, const json::Value& event) {
  using namespace opencode_turn_outcome_detail;
  const std::string* type = string_member(event, "type");
  if (type == nullptr) return opencode_turn::Continue{};
  if (*type == "text_delta") {
    if (const std::string* text = string_member(event, "text")) state.output += *text;
    return opencode_turn::Continue{};
  }
  if (*type == "text_complete") {
    // The full text replaces the gathered deltas: after "Hel" and "lo" it sets "Hello" instead of
    // doubling it. Without it the deltas stand.
    if (const std::string* text = string_member(event, "full_text")) state.output = *text;
    return opencode_turn::Continue{};
  }
  if (*type == "turn_complete") {
    const json::Value* cost = event.find("cost_usd");
    // Cost and usage are stored before the stop reason is judged, so a failed turn reports them
    // too. A missing cost resets the state to 0, but a missing usage leaves the earlier counts.
    state.cost_usd = cost != nullptr ? cost->as_f64().value_or(0.0) : 0.0;
    if (const json::Value* usage = event.find("usage")) {
      state.input_tokens = token_count(*usage, "input_tokens");
      state.output_tokens = token_count(*usage, "output_tokens");
    }
    const std::string* stop = string_member(event, "stop_reason");
    // A missing stop reason counts as a normal end; any other than "end_turn" fails the turn, even
    // though text was produced.
    if (stop == nullptr || *stop == "end_turn") return opencode_turn::Finished{};
    return opencode_turn::Failed{fmt::format("OpenCode orchestration stopped before successful completion ({}).", *stop)};
  }
  if (*type == "process_error") {
    const std::string* error = string_member(event, "error");
    return opencode_turn::Failed{error != nullptr ? *error : std::string("OpenCode ACP session failed.")};
  }
  if (*type == "process_exited") {
    return opencode_turn::Failed{"OpenCode ACP session exited before completing the handover turn."};
  }
  return opencode_turn::Continue{};
}

}  // namespace qz::agents::acp
