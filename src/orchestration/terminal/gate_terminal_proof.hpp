#pragma once
// What the non-agent gates of one step attempt did, proven from durable rows
// only: its finished command executions, review executions and approval
// decisions become evidence lists, the review usage is summed, and all
// negative evidence is reduced to one failure. Evidence of a gate that also
// passed (the same command binding, review key or approval key) is not
// negative. Reads only, on the caller's connection inside its transaction.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/budget/usage_ranges.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "orchestration/records/row_reads.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct GateFailure {
  OrchestrationStepStatus status = OrchestrationStepStatus::kFailed;  // failed or cancelled
  std::string diagnostic;
  std::string_view event_type;  // "step.backend_command_failed", "..._review_failed", "..._approval_rejected"
};

struct GateTerminalProof {
  TerminalUsage usage;  // cost 0.0 known and no tokens until a review adds its usage
  json::Array command_executions;
  json::Array review_executions;
  json::Array approvals;
  std::optional<GateFailure> failure;
};

// The first failed candidate in evaluation order wins; a cancelled one only
// while nothing has failed.
void record_gate_failure(GateTerminalProof& proof, OrchestrationStepStatus status, std::string diagnostic,
                         std::string_view event_type);

// Commands, then reviews, then approvals. Failures: the list reads' own
// contexts, "Decode V2 command terminal result failed: " / "Decode V2 review
// terminal result failed: " + the parser's message, the usage checks
// ("Validate V2 terminal usage failed: ...", "Aggregate V2 review terminal
// usage failed: ...") and, for a review whose provider dispatch was durable
// but left no complete usage, the invalid request "V2 terminal proof
// unavailable for review execution {id}: provider dispatch was durable but
// usage was not attested".
Result<GateTerminalProof> derive_gate_terminal_proof(storage::Connection& connection, const AttemptKey& key);

}  // namespace qz::orchestration
