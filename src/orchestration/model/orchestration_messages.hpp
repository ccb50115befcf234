#pragma once
// Failure texts of the orchestration gates, run and step commands and managed
// agent sessions. Causes are appended as their own display texts.

#include <string>
#include <string_view>

#include "agents/agent_id.hpp"
#include "orchestration/model/orchestration_run_status.hpp"

namespace qz {
class AppError;
class IoError;
namespace json {
class JsonError;
}
}  // namespace qz

namespace qz::orchestration {

// Review gate: no adapter for the reviewer's agent kind ("grok adapter is not registered").
std::string review_adapter_not_registered_message(agents::AgentId agent);
std::string inspect_cancelled_private_review_failed_message(std::string_view review_id, const AppError& cause);
std::string reconcile_cancelled_private_review_failed_message(std::string_view review_id, const AppError& cause);
std::string unattested_private_review_usage_message(std::string_view review_id, std::string_view run_id,
                                                    const AppError& cause);
// "<first failure>; additionally failed to close the stale review reservation: <AppError>".
std::string with_stale_review_reservation_failure(std::string_view first_message, const AppError& close_error);
std::string cached_review_gate_result_undecodable_message(const json::JsonError& cause);

// Command gates
std::string command_gate_start_failed_message(std::string_view working_directory, const IoError& cause);
// The cause is the process-ownership error's display text.
std::string gate_descendants_force_stop_failed_message(std::string_view ownership_error);
std::string gate_descendants_settle_failed_message(std::string_view ownership_error);

// Run and step commands
inline constexpr std::string_view kManagedTerminalNotBound =
    "The managed read-only agent terminal could not be bound to its V2 attempt";
std::string managed_terminal_handoff_reload_failed_message(const AppError& cause);
// "Run <id> is durably <status>, but native terminal accounting reconciliation failed: <message>".
std::string run_accounting_reconciliation_failed_message(std::string_view run_id, OrchestrationRunStatus status,
                                                         std::string_view reconciliation_message);

// Managed agent sessions: the attestation lock is poisoned.
inline constexpr std::string_view kTurnAttestationUnavailable = "Orchestration turn attestation is unavailable";

}  // namespace qz::orchestration
