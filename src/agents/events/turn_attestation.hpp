#pragma once
// The native attestation of one orchestration-managed turn: what the agent
// produced (output within 2 MiB, token usage, cost, the first failure) and,
// once, the turn's terminal outcome. Session events of a managed session's
// writer turn are applied to it (apply_managed_turn_event) before they are
// published. Pure state; the caller holds the attestation's lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace qz::agents {

inline constexpr std::size_t kAttestedOutputLimit = 2'097'152;
inline constexpr std::size_t kFailureTextLimit = 16'384;  // characters

enum class TurnTerminalKind : std::uint8_t { kCompleted, kFailed, kCancelled };

struct TurnTerminal {
  TurnTerminalKind kind = TurnTerminalKind::kFailed;
  std::optional<std::string> message;
  // How the event ended the turn and its text, before missing or
  // out-of-range usage turned it into a failure: what a recorder that makes
  // its own usage checks is given.
  TurnTerminalKind ended_as = TurnTerminalKind::kFailed;
  std::optional<std::string> ended_with;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<double> cost_usd;
  std::string output;
};

struct TurnAttestation {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<double> cost_usd;
  std::optional<TurnTerminal> terminal;
  std::vector<std::string> closed_segments;
  std::string current_segment;
  std::optional<std::string> failure;

  // Closed segments joined by line feeds, then the current segment.
  [[nodiscard]] std::string attested_output() const;
  // The byte size the limit is checked against.
  [[nodiscard]] std::size_t attested_size() const;
};

// The first 16,384 characters (UTF-8 code points) of `text`.
[[nodiscard]] std::string truncate_text_chars(std::string_view text);

void append_output_delta(TurnAttestation& turn, std::string_view text);
void close_output_segment(TurnAttestation& turn, const std::optional<std::string>& full_text);
void record_attestation_failure(TurnAttestation& turn, std::string_view text);
// Sets the terminal once, from the stored counts, cost and output; a missing
// or out-of-range count turns it into a failure of its own.
void record_turn_terminal(TurnAttestation& turn, TurnTerminalKind kind, std::optional<std::string> message);
void evaluate_turn_complete(TurnAttestation& turn, const json::Value& event, bool teardown_requested);

// Applies one session event by its "type" (text_delta, usage_update,
// text_complete, turn_complete, process_error, process_exited,
// quota_exhausted, rate_limit_warning); nothing once the terminal is set.
void apply_managed_turn_event(TurnAttestation& turn, const json::Value& event, bool teardown_requested);

// The session id of an event payload: the first of session_id, sessionId,
// brindle_session_id, brindleSessionId that holds a string.
[[nodiscard]] std::optional<std::string> find_event_session_id(const json::Value& payload);

// The key managed-session path checks compare: on Linux the path's bytes as
// given (paths are case-sensitive and callers pass canonical paths).
[[nodiscard]] std::string managed_path_key(std::string_view path);

}  // namespace qz::agents
