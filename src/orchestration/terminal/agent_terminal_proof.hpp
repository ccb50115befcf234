#pragma once
// What an agent process really produced when the managed turn of a step
// attempt ended: the backend's one attestation row of that attempt and
// session, read and validated. Nothing an agent or the interface claims
// afterwards replaces it. Reads only, on the caller's connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

enum class AgentTerminalOutcome : std::uint8_t { kSucceeded, kFailed, kCancelled };

struct AgentTerminalProof {
  AgentTerminalOutcome outcome = AgentTerminalOutcome::kSucceeded;
  json::Value output;
  std::optional<std::string> error_message;  // as stored
  std::optional<double> cost_usd;            // present only when known
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

// None without a session (no query runs) or without the row. Failures:
// "Read V2 agent terminal proof failed: " + the SQLite layer's error; "Decode
// V2 agent terminal proof failed: stored outcome is invalid" (outcomes are
// exact, case-sensitive texts); "Decode V2 agent terminal output failed: " +
// the parser's message; "Validate V2 agent terminal proof failed: " with
// "stored usage is not finite and non-negative" (the stored cost is checked
// even when unknown), "successful terminal carries an error" (an empty text
// included) or "negative terminal has no diagnostic".
Result<std::optional<AgentTerminalProof>> read_agent_terminal_proof(storage::Connection& connection,
                                                                    std::string_view run_id, std::string_view step_id,
                                                                    std::int64_t attempt,
                                                                    const std::optional<std::string>& session_id);

}  // namespace qz::orchestration
