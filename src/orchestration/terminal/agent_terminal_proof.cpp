/*
 * Turns the stored terminal attestation of one step attempt and session into a typed, validated
 * proof. The outcome text is decoded first, then the output JSON is parsed, then the usage is
 * checked, and last the outcome is checked against the error message, so the first broken rule
 * decides which error the caller sees. A missing session or row is an ordinary empty result, while
 * a malformed row is a failure.
 */
#include "orchestration/terminal/agent_terminal_proof.hpp"

#include <cmath>

#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/row_reads.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kValidateContext = "Validate V2 agent terminal proof failed";

std::optional<AgentTerminalOutcome> parse_outcome(std::string_view text) {
  if (text == "succeeded") return AgentTerminalOutcome::kSucceeded;
  if (text == "failed") return AgentTerminalOutcome::kFailed;
  if (text == "cancelled") return AgentTerminalOutcome::kCancelled;
  return std::nullopt;
}

}  // namespace

Result<std::optional<AgentTerminalProof>> read_agent_terminal_proof(storage::Connection& connection,
                                                                    std::string_view run_id, std::string_view step_id,
                                                                    std::int64_t attempt,
                                                                    const std::optional<std::string>& session_id) {
  if (!session_id) return std::optional<AgentTerminalProof>{};
  auto row = read_session_terminal_attestation(connection, {run_id, step_id, attempt}, *session_id);
  if (!row) return fail(orchestration_sqlite_error("Read V2 agent terminal proof failed", row.error()));
  if (!row->has_value()) return std::optional<AgentTerminalProof>{};
  // The names bind by position and refer into row, so their order must follow the fields of the
  // attestation read.
  auto& [outcome_text, output_json, error_message, cost_usd, cost_known, input_tokens, output_tokens] = **row;

  const std::optional<AgentTerminalOutcome> outcome = parse_outcome(outcome_text);
  if (!outcome) {
    return fail(orchestration_error_with_text("Decode V2 agent terminal proof failed", "stored outcome is invalid"));
  }
  auto output = json::parse(output_json);
  if (!output) return fail(orchestration_json_error("Decode V2 agent terminal output failed", output.error()));
  // The isfinite test is what stops NaN, since NaN < 0 is false.
  if (!std::isfinite(cost_usd) || cost_usd < 0 || input_tokens < 0 || output_tokens < 0) {
    return fail(orchestration_error_with_text(kValidateContext, "stored usage is not finite and non-negative"));
  }
  if (*outcome == AgentTerminalOutcome::kSucceeded && error_message) {
    return fail(orchestration_error_with_text(kValidateContext, "successful terminal carries an error"));
  }
  // Whitespace alone counts as no diagnostic, but a text that holds anything else is passed on
  // untrimmed.
  if (*outcome != AgentTerminalOutcome::kSucceeded && (!error_message || trim_white_space(*error_message).empty())) {
    return fail(orchestration_error_with_text(kValidateContext, "negative terminal has no diagnostic"));
  }
  // A stored 0.0 with cost_known false becomes nullopt, while with cost_known true it stays a real
  // cost of 0.0.
  return std::optional<AgentTerminalProof>{
      AgentTerminalProof{*outcome, std::move(*output), std::move(error_message),
                         cost_known ? std::optional<double>(cost_usd) : std::nullopt, input_tokens, output_tokens}};
}

}  // namespace qz::orchestration
