/*
 * Computes how much cost and how many tokens an attempt must hold against the run's budget before
 * it starts. A node's own share comes from its frozen estimates and rates, limited to the
 * dimensions that have a ceiling. A writer additionally holds the shares of the review gates it
 * runs before its merge. When such a gate later asks for its own reservation, it holds nothing if
 * stored evidence shows that each of its writers already absorbed the review, which keeps one
 * review from being counted twice.
 */
#include "orchestration/budget/attempt_reservation.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "core/json/parse.hpp"
#include "orchestration/budget/usage_ranges.hpp"
#include "orchestration/budget/writer_attestation.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_estimate.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/proofs/frozen_gate_analyses.hpp"
#include "orchestration/proofs/gate_step_proofs.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// The estimate under `key`, read only when a limited dimension needs it.
Result<std::int64_t> token_estimate(const json::Value& node, std::string_view key, std::string_view node_id,
                                    bool needed) {
  // Zero stands for not needed rather than for a real estimate. Skipping the read lets a node
  // without this estimate through when no ceiling depends on it.
  if (!needed) return std::int64_t{0};
  return plan::durable_token_estimate(node, key, node_id);
}

// A missing executor or key yields no rate, which the caller turns into a refusal instead of
// pricing the node at zero.
std::optional<double> frozen_rate(const json::Value& node, std::string_view key) {
  const json::Value* executor = node.find("executor");
  return plan::finite_non_negative(executor != nullptr ? executor->find(key) : nullptr);
}

// The node's own reservation, from its estimates and frozen rates alone.
Result<AttemptReservation> own_reservation(const json::Value& node, const std::string& node_id,
                                           BudgetCeilingFlags ceilings) {
  AttemptReservation reservation;
  // A node with no executor (a gate, a barrier) spends no provider tokens,
  // whatever the budget limits.
  if (const json::Value* executor = node.find("executor"); executor == nullptr || executor->is_null()) {
    return reservation;
  }
  // A cost ceiling needs both token counts for pricing, even when tokens themselves are not
  // limited.
  QZ_TRY(const std::int64_t input_tokens,
         token_estimate(node, "inputTokens", node_id, ceilings.cost || ceilings.input_tokens));
  QZ_TRY(const std::int64_t output_tokens,
         token_estimate(node, "outputTokens", node_id, ceilings.cost || ceilings.output_tokens));
  // A dimension the run does not limit reserves nothing, even when the
  // estimate was read to price the cost.
  if (ceilings.input_tokens) reservation.input_tokens = input_tokens;
  if (ceilings.output_tokens) reservation.output_tokens = output_tokens;
  // Without a cost ceiling the rates are not looked at, so a node lacking them can still be
  // admitted.
  if (!ceilings.cost) return reservation;

  const std::optional<double> input_rate = frozen_rate(node, "inputUsdPerMillionTokens");
  if (!input_rate) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 cost budget cannot admit node {} without a frozen input rate", node_id)));
  }
  const std::optional<double> output_rate = frozen_rate(node, "outputUsdPerMillionTokens");
  if (!output_rate) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 cost budget cannot admit node {} without a frozen output rate", node_id)));
  }
  // Rates are per million tokens, hence the division. With rates of 3 and 15, 200000 input and
  // 10000 output tokens give (600000 + 150000) / 1000000 = 0.75.
  const double cost =
      (*input_rate * static_cast<double>(input_tokens) + *output_rate * static_cast<double>(output_tokens)) / 1000000;
  // Two finite factors can still multiply to infinity, so the result is tested as well as the
  // rates.
  if (!std::isfinite(cost) || cost < 0) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 cost reservation for node {} is outside the durable range", node_id)));
  }
  reservation.cost_usd = cost;
  return reservation;
}

// Either spelling of the member will do, and presence alone counts, whatever value it holds.
bool has_any_member(const json::Value& object, std::string_view first, std::string_view second) {
  return object.find(first) != nullptr || object.find(second) != nullptr;
}

// Whether the writer attempt durably absorbed this gate's review of its
// merge: the review completed and attested its usage, and the attempt's
// stored terminal is exactly what the writer's attestation gives. Missing or
// disagreeing evidence only means not; a failed review query is an error.
Result<bool> writer_absorbed_review(storage::Connection& connection, const OrchestrationRun& run,
                                    std::string_view writer, std::string_view gate_id) {
  // No attempt number is given, so a writer that was retried is judged by its latest attempt;
  // success of an earlier one does not count.
  QZ_TRY(const OrchestrationStepAttempt attempt, read_step_attempt(connection, run.id, writer, {}));
  if (attempt.status != OrchestrationStepStatus::kSucceeded || !attempt.session_id) return false;
  auto merge = read_writer_merge_proof(connection, run.id, attempt);
  if (!merge) return false;
  // The review must match the merge's source, target and branch as well as the attempt, so a
  // review of other commits is no evidence for this merge.
  auto review = storage::query_optional_value(
      connection,
      "SELECT result_json FROM orchestration_review_executions WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 "
      "AND gate_id = ?4 AND source_sha = ?5 AND target_sha = ?6 AND target_branch = ?7 AND status = 'completed'",
      &storage::Row::optional_text, run.id, writer, attempt.attempt, gate_id, merge->source_sha, merge->target_sha,
      merge->target_branch);
  if (!review) return fail(orchestration_sqlite_error("Read precharged review proof failed", review.error()));
  if (!review->has_value() || !review->value()) return false;
  auto result = json::parse(*review->value());
  if (!result) return false;
  const json::Value* success = result->find("success");
  if (success == nullptr || success->as_bool() != true) return false;
  // All three usage figures must be reported. A review that omits one cannot prove that its usage
  // was charged to the writer.
  if (!has_any_member(*result, "costUsd", "cost_usd") || !has_any_member(*result, "inputTokens", "input_tokens") ||
      !has_any_member(*result, "outputTokens", "output_tokens")) {
    return false;
  }
  auto terminal =
      read_attested_terminal(connection, {run.id, std::string(writer), *attempt.session_id, merge->source_sha,
                                          merge->target_sha, merge->target_branch, attempt.attempt});
  if (!terminal) return false;
  // The comparison is exact, cost included. Any difference answers false, and the gate then
  // reserves its own estimate, so doubtful evidence holds more budget rather than less.
  return terminal->output == attempt.output && terminal->cost_usd == attempt.cost_usd &&
         terminal->input_tokens == attempt.input_tokens && terminal->output_tokens == attempt.output_tokens;
}

// A review gate whose every writer already carries its review holds nothing
// of its own; a gate reviewing no writer is never precharged.
Result<bool> is_precharged_review(storage::Connection& connection, const OrchestrationRun& run,
                                  std::string_view gate_id) {
  QZ_TRY(const std::vector<std::string> writers, list_gate_writers(run.plan, gate_id));
  // Without this test the loop below would have nothing to reject, and a gate with no writers
  // would count as precharged.
  if (writers.empty()) return false;
  for (const std::string& writer : writers) {
    QZ_TRY(const bool absorbed, writer_absorbed_review(connection, run, writer, gate_id));
    // One writer without proof is enough to make the gate reserve its full estimate; there is no
    // partial credit for the others.
    if (!absorbed) return false;
  }
  return true;
}

// The total is replaced only after all three sums pass, so a refusal leaves it as it was and never
// half updated.
Result<void> add_reservation(AttemptReservation& total, const AttemptReservation& more) {
  const double cost = total.cost_usd + more.cost_usd;
  if (!std::isfinite(cost) || cost < 0) {
    return fail(invalid_orchestration_request("V2 cost reservation total overflowed"));
  }
  const auto input = checked_token_sum(total.input_tokens, more.input_tokens);
  if (!input) return fail(invalid_orchestration_request("V2 input-token reservation total overflowed"));
  const auto output = checked_token_sum(total.output_tokens, more.output_tokens);
  if (!output) return fail(invalid_orchestration_request("V2 output-token reservation total overflowed"));
  total = {cost, *input, *output};
  return {};
}

// A writer runs its review gates as pre-merge reviews charged to its own
// attempt, so it holds their estimates too.
Result<void> add_writer_reviews(AttemptReservation& total, const OrchestrationRun& run, const std::string& writer,
                                BudgetCeilingFlags ceilings) {
  const json::Value* nodes = run.plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) {
    return fail(invalid_orchestration_request("frozen V2 plan has no node list"));
  }
  // The edges are read once and shared by the two graph tests that run for each candidate gate.
  QZ_TRY(const FrozenEdgeMaps edges, read_frozen_plan_edges(run.plan));
  for (const json::Value& gate : *nodes->as_array()) {
    const std::string* gate_id = plan::string_member(gate, "id");
    const std::string* kind = plan::string_member(gate, "kind");
    const json::Value* workspace = gate.find("workspace");
    const std::string* access = workspace != nullptr ? plan::string_member(*workspace, "access") : nullptr;
    // Nodes missing an id, kind or workspace access are skipped here, not refused; only read-only
    // review gates can add to the writer's share.
    if (gate_id == nullptr || kind == nullptr || *kind != "review_gate" || access == nullptr ||
        *access != "read_only") {
      continue;
    }
    QZ_TRY(const bool frontier, in_pre_merge_frontier(run.plan, writer, *gate_id, edges));
    if (!frontier) continue;
    // A gate that also depends on another writer is left out of this writer's share.
    QZ_TRY(const bool foreign, has_foreign_writer_upstream(run.plan, writer, *gate_id, edges));
    if (foreign) continue;
    // Gates follow the same estimate and rate rules as the writer, so a gate without a needed rate
    // refuses the writer's reservation. A writer at 0.75 with two gates at 0.10 each ends up
    // holding 0.95.
    QZ_TRY(const AttemptReservation review, own_reservation(gate, *gate_id, ceilings));
    QZ_TRY_VOID(add_reservation(total, review));
  }
  return {};
}

}  // namespace

// Errors are refusals, while an empty reservation is a valid answer meaning that the attempt holds
// nothing of its own. The precharge test runs before any estimate is read, so a gate already paid
// for by its writers is not refused over a missing estimate or rate.
Result<AttemptReservation> reserve_attempt_projection(storage::Connection& connection, const OrchestrationRun& run,
                                                      const json::Value& node, BudgetCeilingFlags ceilings) {
  const json::Value* id = node.find("id");
  if (id == nullptr || !id->is_string()) return fail(invalid_orchestration_request("V2 reservation node has no id"));
  const std::string& node_id = *id->as_string();
  if (const std::string* kind = plan::string_member(node, "kind"); kind != nullptr && *kind == "review_gate") {
    QZ_TRY(const bool precharged, is_precharged_review(connection, run, node_id));
    if (precharged) return AttemptReservation{};
  }
  QZ_TRY(AttemptReservation reservation, own_reservation(node, node_id, ceilings));
  if (!std::isfinite(reservation.cost_usd) || reservation.cost_usd < 0) {
    return fail(invalid_orchestration_request("V2 cost reservation total overflowed"));
  }
  // Reviews are added on top of the writer's finished share, and an overflow in any dimension
  // refuses the attempt as a whole.
  if (plan::is_writer(node)) QZ_TRY_VOID(add_writer_reviews(reservation, run, node_id, ceilings));
  return reservation;
}

}  // namespace qz::orchestration
