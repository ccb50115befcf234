/*
 * Gathers what the stored command, review and approval rows of one attempt show and folds them
 * into a single proof. Each collector makes two passes: the first notes which keys have a passing
 * row, the second lists every row as evidence and records a failure for rows whose key has none. A
 * failed try is thus excused by a passing one for the same key, whichever comes first. Review
 * results also add to the usage totals. Stored data that cannot be read or added up ends the
 * derivation with an error instead of counting as a gate failure.
 */
#include "orchestration/terminal/gate_terminal_proof.hpp"

#include <fmt/format.h>

#include <cmath>
#include <unordered_set>

#include "core/json/parse.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "orchestration/terminal/proof_rules.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kUsageContext = "Validate V2 terminal usage failed";
constexpr std::string_view kAggregateContext = "Aggregate V2 review terminal usage failed";

// Missing text becomes an explicit JSON null, so the key stays present in the evidence object.
json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// A missing member counts as not true, so a result that omits timedOut or cancelled can still
// pass, while one that omits success cannot.
bool is_true(const json::Value* value) { return value != nullptr && value->as_bool() == true; }
bool member_true(const std::optional<json::Value>& result, std::string_view key) {
  return result && is_true(result->find(key));
}

// A stored text that says something, as stored.
std::optional<std::string> said(const std::optional<std::string>& text) { return present_text(text); }

// A string member's trimmed text when something is left.
std::optional<std::string> trimmed_member(const std::optional<json::Value>& result, std::string_view key) {
  const json::Value* member = result ? result->find(key) : nullptr;
  if (member == nullptr || !member->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*member->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Keeps a missing result apart from a broken one: no text gives an empty optional, while text that
// does not parse is an error that ends the whole derivation.
Result<std::optional<json::Value>> parse_result(const std::optional<std::string>& text, std::string_view context) {
  if (!text) return std::optional<json::Value>{};
  auto parsed = json::parse(*text);
  if (!parsed) return fail(orchestration_json_error(context, parsed.error()));
  return std::optional<json::Value>{std::move(*parsed)};
}

Result<void> collect_command_evidence(storage::Connection& connection, const AttemptKey& key,
                                      GateTerminalProof& proof) {
  QZ_TRY(const std::vector<CommandTerminalProofRow> rows, list_command_terminal_proofs(connection, key));
  // Runs parallel to rows, so that results[i] belongs to rows[i] and each text is parsed once for
  // both passes. Every iteration must push exactly one entry, even an empty one.
  std::vector<std::optional<json::Value>> results;
  results.reserve(rows.size());
  std::unordered_set<std::string> passing_bindings;
  for (const CommandTerminalProofRow& row : rows) {
    QZ_TRY(std::optional<json::Value> result,
           parse_result(row.result_json, "Decode V2 command terminal result failed"));
    // The completed status is not enough by itself. A completed row whose result has success true
    // and timedOut true does not pass.
    const bool passes = row.status == "completed" && result && is_true(result->find("success")) &&
                        !member_true(result, "timedOut") && !member_true(result, "cancelled");
    if (passes) passing_bindings.insert(row.binding_key);
    results.push_back(std::move(result));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandTerminalProofRow& row = rows[i];
    const std::optional<json::Value>& result = results[i];
    proof.command_executions.push_back(json::Object{{"bindingKey", row.binding_key},
                                                    {"requestHash", row.request_hash},
                                                    {"status", row.status},
                                                    {"result", result ? *result : json::Value(nullptr)},
                                                    {"error", optional_text_value(row.error_message)}});
    // Judged by binding key and not by row: if one row for a key failed and another passed,
    // neither records a failure, though both are listed above. Without a passing row, a status of
    // any other kind ends up as a failure, including one that is still unfinished.
    if (passing_bindings.contains(row.binding_key)) continue;
    const bool timed_out = member_true(result, "timedOut");
    const bool cancelled = member_true(result, "cancelled");
    std::string diagnostic;
    // The most specific text wins: the stored error, then stderr, then a sentence built from the
    // flags.
    if (auto error = said(row.error_message)) {
      diagnostic = std::move(*error);
    } else if (auto stderr_text = trimmed_member(result, "stderr")) {
      diagnostic = std::move(*stderr_text);
    } else if (timed_out) {
      diagnostic = fmt::format("Backend command gate {} timed out", row.binding_key);
    } else if (cancelled) {
      diagnostic = fmt::format("Backend command gate {} was cancelled", row.binding_key);
    } else {
      diagnostic = fmt::format("Backend command gate {} did not produce a passing verdict", row.binding_key);
    }
    // The status follows the cancelled flag alone, whichever text was chosen. A timeout without
    // that flag counts as failed.
    record_gate_failure(proof, cancelled ? OrchestrationStepStatus::kCancelled : OrchestrationStepStatus::kFailed,
                        std::move(diagnostic), "step.backend_command_failed");
  }
  return {};
}

// The review's cost: `costUsd`, else `cost_usd` only when the first is
// absent; null or absent is unknown.
Result<AttestedCost> review_cost(const json::Value& result, std::string_view execution_id) {
  const json::Value* cost = result.find("costUsd");
  if (cost == nullptr) cost = result.find("cost_usd");
  if (cost == nullptr || cost->is_null()) return AttestedCost{};
  if (!cost->is_number()) {
    return fail(
        orchestration_error_with_text(kUsageContext, fmt::format("review cost for {} is not numeric", execution_id)));
  }
  const double value = *cost->as_f64();
  // Zero is accepted and is a known cost, unlike the empty AttestedCost returned above. Letting a
  // negative or non-finite value through would spoil the running total for every later review.
  if (!std::isfinite(value) || value < 0) {
    return fail(orchestration_error_with_text(
        kUsageContext, fmt::format("review cost for {} is not finite and non-negative", execution_id)));
  }
  return AttestedCost{value};
}

// Adds one review's cost and tokens to the totals. A count that comes back empty adds 0: totals of
// 100 and 50 with no input count and 20 output tokens become 100 and 70. The cost is stored before
// the token sums are checked, but an error makes the whole derivation return no proof, so a
// half-added total does not get out.
Result<void> add_review_usage(GateTerminalProof& proof, const json::Value& result, std::string_view execution_id) {
  QZ_TRY(const AttestedCost cost, review_cost(result, execution_id));
  QZ_TRY(const std::optional<std::int64_t> input,
         read_usage_count(result, {"inputTokens", "input_tokens"}, "review input tokens", execution_id));
  QZ_TRY(const std::optional<std::int64_t> output,
         read_usage_count(result, {"outputTokens", "output_tokens"}, "review output tokens", execution_id));
  QZ_TRY(proof.usage.cost_usd, add_attested_cost(proof.usage.cost_usd, cost, kAggregateContext));
  const auto input_total = checked_token_sum(proof.usage.input_tokens, input.value_or(0));
  if (!input_total) {
    return fail(orchestration_error_with_text(kAggregateContext, "review input tokens exceed durable range"));
  }
  const auto output_total = checked_token_sum(proof.usage.output_tokens, output.value_or(0));
  if (!output_total) {
    return fail(orchestration_error_with_text(kAggregateContext, "review output tokens exceed durable range"));
  }
  proof.usage.input_tokens = *input_total;
  proof.usage.output_tokens = *output_total;
  return {};
}

// A review whose diagnostic speaks of cancelling, in any letter case, ended
// as a cancellation: the backend's own texts, a reviewer's and the default
// text (which names the gate) alike.
bool is_review_cancellation(std::string_view diagnostic) {
  // The stem matches both spellings, canceled and cancelled, as well as cancellation.
  return to_ascii_lower(diagnostic).find("cancel") != std::string::npos;
}

Result<void> collect_review_evidence(storage::Connection& connection, const AttemptKey& key, GateTerminalProof& proof) {
  QZ_TRY(const std::vector<ReviewTerminalProofRow> rows, list_review_terminal_proofs(connection, key));
  // A pass excuses a failure only for the same gate, commits and branch; a pass for one source
  // commit leaves a failure for another standing. The newlines keep the fields apart, since ab
  // with c and a with bc would otherwise join to the same text.
  const auto review_key = [](const ReviewTerminalProofRow& row) {
    return fmt::format("{}\n{}\n{}\n{}", row.gate_id, row.source_sha, row.target_sha, row.target_branch);
  };
  std::vector<std::optional<json::Value>> results;
  results.reserve(rows.size());
  std::unordered_set<std::string> passing_reviews;
  for (const ReviewTerminalProofRow& row : rows) {
    QZ_TRY(std::optional<json::Value> result, parse_result(row.result_json, "Decode V2 review terminal result failed"));
    const bool dispatched_failure = row.status == "failed" && row.dispatched_at.has_value();
    // Once a failed review was dispatched, totals without its usage would be too low, so the
    // derivation refuses to go on. A failed row that was not dispatched may lack a result and then
    // adds nothing.
    if (dispatched_failure && (!result || !result->is_object() || usage_keys_incomplete(*result->as_object()))) {
      return fail(invalid_orchestration_request(fmt::format(
          "V2 terminal proof unavailable for review execution {}: provider dispatch was durable but usage was not "
          "attested",
          row.execution_id)));
    }
    // Usage is added before the verdict is looked at, so reviews that did not pass count towards
    // the totals too.
    if (result) {
      QZ_TRY_VOID(add_review_usage(proof, *result, row.execution_id));
      if (row.status == "completed" && is_true(result->find("success"))) passing_reviews.insert(review_key(row));
    }
    results.push_back(std::move(result));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReviewTerminalProofRow& row = rows[i];
    const std::optional<json::Value>& result = results[i];
    proof.review_executions.push_back(
        json::Object{{"executionId", row.execution_id},
                     {"gateId", row.gate_id},
                     {"sourceSha", row.source_sha},
                     {"targetSha", row.target_sha},
                     {"targetBranch", row.target_branch},
                     {"status", row.status},
                     {"result", result ? *result : json::Value(nullptr)},
                     {"error", optional_text_value(row.error_message)},
                     {"dispatchedAt", row.dispatched_at ? json::Value(*row.dispatched_at) : json::Value(nullptr)}});
    if (passing_reviews.contains(review_key(row))) continue;
    std::string diagnostic;
    if (auto error = said(row.error_message)) {
      diagnostic = std::move(*error);
    } else if (auto reported = trimmed_member(result, "error")) {
      diagnostic = std::move(*reported);
    } else {
      diagnostic = fmt::format("Backend review gate {} did not produce a passing verdict", row.gate_id);
    }
    // The chosen text decides the status, so rewording a diagnostic can turn a cancelled attempt
    // into a failed one.
    const auto status =
        is_review_cancellation(diagnostic) ? OrchestrationStepStatus::kCancelled : OrchestrationStepStatus::kFailed;
    record_gate_failure(proof, status, std::move(diagnostic), "step.backend_review_failed");
  }
  return {};
}

// Approvals are matched by kind, binding and snapshot. A rejection on snapshot s1 stays a failure
// after an approval on s2, but is excused by another approval on s1.
Result<void> collect_approval_evidence(storage::Connection& connection, const AttemptKey& key,
                                       GateTerminalProof& proof) {
  QZ_TRY(const std::vector<ApprovalTerminalProofRow> rows, list_approval_terminal_proofs(connection, key));
  const auto approval_key = [](const ApprovalTerminalProofRow& row) {
    return fmt::format("{}\n{}\n{}", row.kind, row.binding_key, row.snapshot_sha);
  };
  std::unordered_set<std::string> approved;
  for (const ApprovalTerminalProofRow& row : rows) {
    if (row.status == "approved") approved.insert(approval_key(row));
  }
  for (const ApprovalTerminalProofRow& row : rows) {
    proof.approvals.push_back(json::Object{{"id", row.id},
                                           {"kind", row.kind},
                                           {"bindingKey", row.binding_key},
                                           {"snapshotSha", row.snapshot_sha},
                                           {"status", row.status},
                                           {"note", optional_text_value(row.note)},
                                           {"requestedAt", row.requested_at}});
    if (row.status == "approved" || approved.contains(approval_key(row))) continue;
    // A note that says something replaces the default sentence. Any status other than approved
    // gets here, a request still undecided included, and only cancelled maps to a cancellation.
    std::string diagnostic = said(row.note).value_or(fmt::format("Backend approval {} was {}", row.id, row.status));
    record_gate_failure(
        proof, row.status == "cancelled" ? OrchestrationStepStatus::kCancelled : OrchestrationStepStatus::kFailed,
        std::move(diagnostic), "step.backend_approval_rejected");
  }
  return {};
}

}  // namespace

// Keeps a single failure: the first one recorded, except that a failed one replaces a cancelled
// one. Cancelled A, failed B, failed C leaves B; failed A followed by cancelled B leaves A. The
// status, text and event type are replaced together, so they describe the same row.
void record_gate_failure(GateTerminalProof& proof, OrchestrationStepStatus status, std::string diagnostic,
                         std::string_view event_type) {
  const bool replaces = !proof.failure || (proof.failure->status == OrchestrationStepStatus::kCancelled &&
                                           status == OrchestrationStepStatus::kFailed);
  if (replaces) proof.failure = GateFailure{status, std::move(diagnostic), event_type};
}

// The order of the calls decides which of several equal failures is kept: a failed command is
// reported ahead of a failed review, and a review ahead of an approval. An attempt with no gate
// rows yields a proof without a failure, so an empty failure does not show that any gate ran.
Result<GateTerminalProof> derive_gate_terminal_proof(storage::Connection& connection, const AttemptKey& key) {
  GateTerminalProof proof;
  QZ_TRY_VOID(collect_command_evidence(connection, key, proof));
  QZ_TRY_VOID(collect_review_evidence(connection, key, proof));
  QZ_TRY_VOID(collect_approval_evidence(connection, key, proof));
  return proof;
}

}  // namespace qz::orchestration
