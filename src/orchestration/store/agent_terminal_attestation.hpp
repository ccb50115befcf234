#pragma once
// What an agent step's session ended with, kept as the attempt's one
// immutable attestation row. Publishing the same terminal again is a replay
// (an output whose keys come in another order is the same output); any
// other terminal for the attempt is refused. Only agent tasks of
// schema-version-2 runs are attested; for anything else nothing is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/terminal/agent_terminal_proof.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct AgentTerminal {
  AgentTerminalOutcome outcome = AgentTerminalOutcome::kSucceeded;
  json::Value output;
  std::optional<std::string> error;  // absent exactly for a success
  std::optional<double> cost_usd;    // absent when no cost was reported
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

struct AttemptSession {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string session_id;  // must hold the attempt's binding
};

// True when the attestation was written now or already existed identically;
// false when none applies (nothing written).
Result<bool> record_agent_terminal_attestation(storage::Database& database, const AttemptSession& where,
                                               const AgentTerminal& terminal,
                                               const time::Clock& clock = time::system_clock());

struct AgentTerminalAttestation {
  AgentTerminalOutcome outcome = AgentTerminalOutcome::kSucceeded;
  json::Value output;
  std::optional<std::string> error_message;
  double cost_usd = 0;
  bool cost_known = false;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

// The attestation of the attempt as published by exactly this session, or
// nothing (one published by another session is not returned). The stored
// usage is checked whatever the known flag says.
Result<std::optional<AgentTerminalAttestation>> read_agent_terminal_attestation(storage::Database& database,
                                                                                const AttemptSession& where);

}  // namespace qz::orchestration
