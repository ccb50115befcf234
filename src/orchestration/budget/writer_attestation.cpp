/*
 * Builds the usage and output charged to a writer at merge time from three reads on one
 * connection: the session's status, the writer's terminal attestation and the completed review
 * rows. The first two act as gates, so a session that is not closed or an outcome other than
 * success ends the call before any review is read. The writer's own cost and tokens then seed a
 * running total, and each review row is decoded, validated and added to it in query order. The
 * first error ends the whole read, so a partial total is never returned.
 */
#include "orchestration/budget/writer_attestation.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/json/parse.hpp"
#include "orchestration/budget/usage_ranges.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// One attestation row as stored, before its ranges are checked. The cost and the flag saying
// whether it is known are separate columns, so a cost of 0 can mean either free or unknown until
// cost_known is read.
struct WriterRow {
  std::string outcome;
  std::string output_json;
  double cost_usd = 0;
  bool cost_known = false;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

// Columns are read by position, so the indexes 0 to 5 must follow the order of the SELECT in
// read_attested_terminal.
Result<WriterRow, storage::SqlError> decode_writer_row(const storage::Row& row) {
  WriterRow out;
  QZ_TRY(out.outcome, row.text(0));
  QZ_TRY(out.output_json, row.text(1));
  QZ_TRY(out.cost_usd, row.real(2));
  QZ_TRY(const std::int64_t known, row.int64(3));
  // Only the value 1 marks the cost as known; any other integer leaves it unknown.
  out.cost_known = known == 1;
  QZ_TRY(out.input_tokens, row.int64(4));
  QZ_TRY(out.output_tokens, row.int64(5));
  return out;
}

struct ReviewRow {
  std::string execution_id;
  std::string gate_id;
  // Kept optional so that a completed review without a result reaches add_review, which fails with
  // the execution's id.
  std::optional<std::string> result_json;
};

// Positions 0 to 2 match execution_id, gate_id and result_json in the review query.
Result<ReviewRow, storage::SqlError> decode_review_row(const storage::Row& row) {
  ReviewRow out;
  QZ_TRY(out.execution_id, row.text(0));
  QZ_TRY(out.gate_id, row.text(1));
  QZ_TRY(out.result_json, row.optional_text(2));
  return out;
}

constexpr std::string_view kReviewValidation = "Validate native review usage failed";

// Separates three cases: a missing or null cost is unknown and succeeds, a finite number of at
// least 0 is returned, and anything else fails. Zero is a known cost, not an unknown one.
Result<AttestedCost> writer_review_cost(const json::Value& result, std::string_view execution_id) {
  const json::Value* cost = result.find("costUsd");
  // The second spelling is tried only when the first key is missing. With {"costUsd": null,
  // "cost_usd": 0.5} the null wins and the cost is unknown.
  if (cost == nullptr) cost = result.find("cost_usd");
  if (cost == nullptr || cost->is_null()) return AttestedCost{};
  if (!cost->is_number()) {
    return fail(
        orchestration_error_with_text(kReviewValidation, fmt::format("review {} has non-numeric cost", execution_id)));
  }
  const double value = *cost->as_f64();
  if (!std::isfinite(value) || value < 0) {
    return fail(
        orchestration_error_with_text(kReviewValidation, fmt::format("review {} has invalid cost", execution_id)));
  }
  return AttestedCost{value};
}

// A review's token count: only a non-negative JSON integer counts, any
// other value or none counts 0; one beyond the signed range cannot be
// charged and refuses the merge.
Result<std::int64_t> review_token_count(const json::Value& result, std::pair<std::string_view, std::string_view> keys,
                                        std::string_view side, std::string_view execution_id) {
  const json::Value* value = result.find(keys.first);
  if (value == nullptr) value = result.find(keys.second);
  if (value == nullptr || !value->is_u64()) return std::int64_t{0};
  const std::uint64_t count = *value->as_u64();
  // The check has to precede the cast below: 9223372036854775807 passes, while 9223372036854775808
  // fits the unsigned type but would turn negative as a signed one.
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(orchestration_error_with_text(
        kReviewValidation, fmt::format("review {} {} tokens exceed durable range", execution_id, side)));
  }
  return static_cast<std::int64_t>(count);
}

// Adds one review to the running terminal and appends its output. The cost is stored before the
// token sums are checked, so a failure can leave terminal partly updated; the caller must drop it
// on error, as read_attested_terminal does.
Result<void> add_review(NativeWriterTerminal& terminal, json::Array& outputs, const ReviewRow& review) {
  if (!review.result_json) {
    return fail(orchestration_error_with_text("Decode native review usage failed",
                                              fmt::format("completed review {} has no result", review.execution_id)));
  }
  auto result = json::parse(*review.result_json);
  if (!result) return fail(orchestration_json_error("Decode native review usage failed", result.error()));
  const json::Value* success = result->find("success");
  // A missing flag is treated like a false one: the review refuses the merge even though its row
  // has the status completed.
  if (success == nullptr || success->as_bool() != true) {
    return fail(invalid_orchestration_request(
        fmt::format("completed pre-merge review {} did not attest success", review.gate_id)));
  }
  QZ_TRY(const AttestedCost cost, writer_review_cost(*result, review.execution_id));
  QZ_TRY(const std::int64_t input,
         review_token_count(*result, {"inputTokens", "input_tokens"}, "input", review.execution_id));
  QZ_TRY(const std::int64_t output,
         review_token_count(*result, {"outputTokens", "output_tokens"}, "output", review.execution_id));
  // Unknown is sticky here: 0.10 plus an unknown cost is unknown, and a later review costing 0.05
  // does not bring a number back.
  QZ_TRY(terminal.cost_usd, add_attested_cost(terminal.cost_usd, cost, "Aggregate native review usage failed"));
  // Both sums are computed before either is stored. A total of 9223372036854775807 plus 1 gives
  // nothing and fails instead of wrapping.
  const auto inputs = checked_token_sum(terminal.input_tokens, input);
  if (!inputs) {
    return fail(orchestration_error_with_text("Aggregate native review usage failed",
                                              "input token total exceeds durable range"));
  }
  const auto outputs_total = checked_token_sum(terminal.output_tokens, output);
  if (!outputs_total) {
    return fail(orchestration_error_with_text("Aggregate native review usage failed",
                                              "output token total exceeds durable range"));
  }
  terminal.input_tokens = *inputs;
  terminal.output_tokens = *outputs_total;
  // A review without an output still gets an entry, with null, so the array is empty only when
  // there were no reviews at all.
  const json::Value* review_output = result->find("output");
  outputs.emplace_back(json::Object{{"gateId", review.gate_id},
                                    {"output", review_output != nullptr ? *review_output : json::Value(nullptr)}});
  return {};
}

}  // namespace

Result<NativeWriterTerminal> read_attested_terminal(storage::Connection& connection,
                                                    const WriterAttestationRequest& r) {
  // The comparison yields 1 or 0 and a missing session yields no row, so an unknown session is
  // refused with the same message as an open one.
  auto closed = storage::query_optional_value(connection, "SELECT status = 'closed' FROM sessions WHERE id = ?1",
                                              &storage::Row::int64, r.session_id);
  if (!closed) return fail(orchestration_sqlite_error("Read attested writer session failed", closed.error()));
  if (!closed->has_value() || **closed == 0) {
    return fail(invalid_orchestration_request(
        fmt::format("writer session {} must be durably closed before merge", r.session_id)));
  }
  // The session id is part of the key, so an attestation recorded for the same attempt under
  // another session is not found.
  auto writer = storage::query_optional_row(
      connection,
      "SELECT outcome, output_json, cost_usd, cost_usd_known, input_tokens, output_tokens FROM "
      "orchestration_agent_terminal_attestations WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 AND session_id = "
      "?4",
      decode_writer_row, r.run_id, r.step_id, r.attempt, r.session_id);
  if (!writer) return fail(orchestration_sqlite_error("Read native writer attestation failed", writer.error()));
  if (!writer->has_value()) {
    return fail(invalid_orchestration_request(
        fmt::format("writer {} attempt {} has no durable backend-native terminal attestation", r.step_id, r.attempt)));
  }
  const WriterRow& row = **writer;
  if (row.outcome != "succeeded") {
    return fail(invalid_orchestration_request(fmt::format(
        "writer {} attempt {} native terminal outcome is {}, not succeeded", r.step_id, r.attempt, row.outcome)));
  }
  // The cost is checked even when it is flagged unknown, so a negative or non-finite stored value
  // fails regardless of the flag.
  if (!std::isfinite(row.cost_usd) || row.cost_usd < 0 || row.input_tokens < 0 || row.output_tokens < 0) {
    return fail(orchestration_error_with_text("Validate native writer attestation failed",
                                              "stored usage is not finite and non-negative"));
  }
  auto attested_output = json::parse(row.output_json);
  if (!attested_output) {
    return fail(orchestration_json_error("Decode native writer attestation output failed", attested_output.error()));
  }
  NativeWriterTerminal terminal;
  // Left absent otherwise, which makes the final cost unknown whatever the reviews add.
  if (row.cost_known) terminal.cost_usd = row.cost_usd;
  terminal.input_tokens = row.input_tokens;
  terminal.output_tokens = row.output_tokens;
  static constexpr storage::ListSentences kSentences{
      "Prepare native review usage read failed: ", "Read native review usage failed: ",
      "Decode native review usage row failed: "};
  // Matching both commits and the branch keeps reviews of an earlier source or target commit out
  // of the total. Two completed executions of one gate are two rows, so both are charged and both
  // appear in the output, ordered by execution id.
  QZ_TRY(const std::vector<ReviewRow> reviews,
         storage::query_list(connection,
                             "SELECT execution_id, gate_id, result_json FROM orchestration_review_executions WHERE "
                             "run_id = ?1 AND step_id = ?2 AND attempt = ?3 AND source_sha = ?4 AND target_sha = ?5 "
                             "AND target_branch = ?6 AND status = 'completed' ORDER BY gate_id, execution_id",
                             kSentences, decode_review_row, r.run_id, r.step_id, r.attempt, r.source_sha, r.target_sha,
                             r.target_branch));
  json::Array outputs;
  for (const ReviewRow& review : reviews) QZ_TRY_VOID(add_review(terminal, outputs, review));
  // The shape depends on the reviews: an attested output of "ok" stays "ok" without any, and
  // becomes {"agentOutput": "ok", "preMergeOutput": [...]} with one or more.
  if (outputs.empty()) {
    terminal.output = std::move(*attested_output);
  } else {
    terminal.output =
        json::Object{{"agentOutput", std::move(*attested_output)}, {"preMergeOutput", std::move(outputs)}};
  }
  return terminal;
}

}  // namespace qz::orchestration
