/*
 * Puts together finished failure sentences from ids, paths and causes. The functions hold no state
 * and only return a new string; reporting it is left to the caller. Typed causes are rendered
 * through display(), while causes that arrive as text are inserted unchanged.
 */
#include "orchestration/model/orchestration_messages.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/json/json_error.hpp"

namespace qz::orchestration {

std::string review_adapter_not_registered_message(agents::AgentId agent) {
  return fmt::format("{} adapter is not registered", agents::agent_id_code(agent));
}

std::string inspect_cancelled_private_review_failed_message(std::string_view review_id, const AppError& cause) {
  return fmt::format("Failed to inspect cancelled private review {}: {}", review_id, cause.display());
}

std::string reconcile_cancelled_private_review_failed_message(std::string_view review_id, const AppError& cause) {
  return fmt::format("Failed to reconcile cancelled private review {}: {}", review_id, cause.display());
}

std::string unattested_private_review_usage_message(std::string_view review_id, std::string_view run_id,
                                                    const AppError& cause) {
  // Both ids are string views, so swapping them still compiles: the review id comes first, the run
  // id second.
  return fmt::format("Private review {} has unattested provider usage which could not terminalize run {}: {}",
                     review_id, run_id, cause.display());
}

std::string with_stale_review_reservation_failure(std::string_view first_message, const AppError& close_error) {
  // The first failure keeps the leading place, so the later one does not hide it: "A" with a close
  // error reading "B" gives "A; additionally failed to close the stale review reservation: B".
  return fmt::format("{}; additionally failed to close the stale review reservation: {}", first_message,
                     close_error.display());
}

std::string cached_review_gate_result_undecodable_message(const json::JsonError& cause) {
  return "Cannot decode cached review gate result: " + cause.display();
}

std::string command_gate_start_failed_message(std::string_view working_directory, const IoError& cause) {
  // The quotes keep an empty directory, or one ending in a blank, visible in the text.
  return fmt::format("Cannot start orchestration command gate in '{}': {}", working_directory, cause.display());
}

std::string gate_descendants_force_stop_failed_message(std::string_view ownership_error) {
  // Force-stopping and settling have separate texts, so the message shows which of the two stages
  // failed.
  return fmt::format("Cannot force-stop command gate descendants: {}", ownership_error);
}

std::string gate_descendants_settle_failed_message(std::string_view ownership_error) {
  return fmt::format("Cannot settle stopped command gate descendants: {}", ownership_error);
}

std::string managed_terminal_handoff_reload_failed_message(const AppError& cause) {
  return "Cannot reload managed agent terminal handoff: " + cause.display();
}

std::string run_accounting_reconciliation_failed_message(std::string_view run_id, OrchestrationRunStatus status,
                                                         std::string_view reconciliation_message) {
  // The status appears in its stored spelling: kSucceeded for run r1 opens with "Run r1 is durably
  // succeeded".
  return fmt::format("Run {} is durably {}, but native terminal accounting reconciliation failed: {}", run_id,
                     run_status_text(status), reconciliation_message);
}

}  // namespace qz::orchestration
