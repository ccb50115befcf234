/*
 * Computes a digest over the values of an agent attempt and checks it against the one stored in
 * the run's event log. The check recomputes the digest before it reads the log, so a missing
 * session or a cost that cannot be encoded fails without a query.
 */
#include "orchestration/terminal/agent_completion_binding.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "git/digest/sha256_digest.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/digest_labels.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// The attempt number lives only inside the payload, hence the extraction and the cast. If an
// attempt has several completion events, the one with the highest seq decides, even when an older
// one would match.
constexpr std::string_view kLatestCompletionProofSql =
    "SELECT payload_json FROM orchestration_events WHERE run_id = ?1 AND step_id = ?2 "
    "AND event_type = 'step.agent_completed' AND CAST(json_extract(payload_json, '$.attempt') AS INTEGER) = ?3 "
    "ORDER BY seq DESC LIMIT 1";

// A missing member or one that is not a string counts as a mismatch, so an incomplete payload
// cannot pass.
bool member_equals(const json::Value& payload, std::string_view key, std::string_view expected) {
  const json::Value* member = payload.find(key);
  return member != nullptr && member->is_string() && *member->as_string() == expected;
}

}  // namespace

Result<std::string> agent_completion_binding(std::string_view run_id, const OrchestrationStepAttempt& attempt,
                                             std::string_view session_id) {
  // Stays null for an unknown cost, so unknown and 0.0 give different digests.
  json::Value cost = nullptr;
  if (attempt.cost_usd) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(*attempt.cost_usd)) {
      return fail(
          orchestration_error_with_text("Encode V2 agent completion binding failed", "cost is not a finite number"));
    }
    cost = *attempt.cost_usd;
  }
  std::string text;
  json::Writer writer(text);
  // The array keeps the borders between values: ids "a" and "bc" give other text than "ab" and
  // "c". Changing the order or number of elements changes the digest, and proofs already stored
  // stop matching.
  writer.begin_array();
  writer.string(kAgentCompletionBindingLabel);
  writer.string(run_id);
  writer.string(attempt.id);
  writer.string(attempt.node_id);
  writer.integer(attempt.attempt);
  writer.string(session_id);
  writer.value(attempt.output);
  writer.value(cost);
  writer.integer(attempt.input_tokens);
  writer.integer(attempt.output_tokens);
  writer.end_array();
  git::Sha256Digest digest;
  digest.update(text);
  return digest.hex();
}

Result<void> verify_agent_completion_proof(storage::Connection& connection, const OrchestrationRun& run,
                                           const OrchestrationStepAttempt& attempt) {
  const auto refusal = [&](std::string_view what) {
    return invalid_orchestration_request(
        fmt::format("V2 agent task {} attempt {} {}", attempt.node_id, attempt.attempt, what));
  };
  if (!attempt.session_id) return fail(refusal("has no backend-owned session binding"));
  QZ_TRY(const std::string binding, agent_completion_binding(run.id, attempt, *attempt.session_id));

  constexpr std::string_view kReadContext = "Read V2 agent completion proof failed";
  auto stored = storage::query_optional_value(connection, kLatestCompletionProofSql, &storage::Row::text, run.id,
                                              attempt.node_id, attempt.attempt);
  // The outer result is a failed query, the inner optional a query that found no event; they are
  // reported differently.
  if (!stored) return fail(orchestration_sqlite_error(kReadContext, stored.error()));
  if (!stored->has_value()) return fail(refusal("has no backend completion proof"));
  auto payload = json::parse(**stored);
  if (!payload) return fail(orchestration_json_error(kReadContext, payload.error()));
  if (!member_equals(*payload, "attemptId", attempt.id) || !member_equals(*payload, "sessionId", *attempt.session_id) ||
      !member_equals(*payload, "binding", binding)) {
    return fail(refusal("has an invalid backend completion proof"));
  }
  return {};
}

}  // namespace qz::orchestration
