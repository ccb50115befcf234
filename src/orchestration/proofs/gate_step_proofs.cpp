/*
 * Turns stored rows into proof that a gate step did its work, returning the evidence as JSON or a
 * refusal. Each prove function first asks list_gate_writers which writers the gate verifies. If
 * there are some, gather_over_writers requires each to have succeeded, reads its merge proof and
 * hands attempt and snapshot to a lambda that checks the evidence for that kind of gate. If there
 * are none, a command or approval gate is proven from its own attempt, and a review gate is
 * refused.
 */
#include "orchestration/proofs/gate_step_proofs.hpp"

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/proofs/frozen_gate_analyses.hpp"
#include "orchestration/proofs/merge_approval_binding.hpp"
#include "orchestration/proofs/merge_fence.hpp"
#include "orchestration/records/merge_operation_key.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/row_columns.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/stored_records.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

using MergeProofRow = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string,
                                 std::optional<std::string>, std::optional<std::int64_t>>;

// The shape depends on the count: one item comes back bare, two or more as an array. An empty list
// would give an empty array, but the callers come here only when the gate has writers.
json::Value one_or_all(json::Array evidence) {
  if (evidence.size() == 1) return std::move(evidence.front());
  return json::Value(std::move(evidence));
}

// Every verified writer of the gate, succeeded, with its merge proof; `gather`
// collects the gate's evidence for that writer attempt at its snapshot.
template <class Gather>
Result<json::Array> gather_over_writers(storage::Connection& connection, const OrchestrationRun& run,
                                        const std::vector<std::string>& writers, std::string_view gate_kind,
                                        std::string_view gate_id, Gather&& gather) {
  json::Array evidence;
  for (const std::string& writer : writers) {
    // The attempt number of this one row is used for both the merge proof and the evidence, so the
    // two cannot come from different attempts of the writer.
    QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run.id, writer, {}));
    // One unfinished writer refuses the whole gate; evidence already gathered for earlier writers
    // is dropped, so a caller never sees a partial list.
    if (latest.status != OrchestrationStepStatus::kSucceeded) {
      return fail(invalid_orchestration_request(
          fmt::format("{} {} cannot reuse incomplete writer {}", gate_kind, gate_id, writer)));
    }
    QZ_TRY(const WriterMergeProof proof, read_writer_merge_proof(connection, run.id, latest));
    QZ_TRY(json::Value found, gather(AttemptKey{run.id, writer, latest.attempt}, proof));
    evidence.push_back(std::move(found));
  }
  return evidence;
}

}  // namespace

Result<WriterMergeProof> read_writer_merge_proof(storage::Connection& connection, std::string_view run_id,
                                                 const OrchestrationStepAttempt& writer) {
  // The result has two layers: the outer one fails when the query does, the inner one is empty
  // when no row matches. They are told apart below, because the first is a storage error and the
  // second a refusal.
  auto row = storage::query_optional_row(
      connection,
      "SELECT operation_key, source_branch, target_branch, source_sha, target_sha, status, result_json, "
      "completed_at FROM orchestration_merge_operations WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3",
      decode_columns<std::string, std::string, std::string, std::string, std::string, std::string,
                     std::optional<std::string>, std::optional<std::int64_t>>,
      run_id, writer.node_id, writer.attempt);
  if (!row) return fail(orchestration_sqlite_error("Read authoritative writer merge proof failed", row.error()));
  const auto refuse = [&](std::string_view what) {
    return invalid_orchestration_request(fmt::format("writer {} attempt {} {}", writer.node_id, writer.attempt, what));
  };
  if (!row->has_value()) return fail(refuse("has no backend merge proof"));
  // Bound by reference into the row, so that the return at the end can move the strings out
  // instead of copying them.
  auto& [key, source_branch, target_branch, source_sha, target_sha, status, result, completed_at] = **row;
  // The status alone is not enough: a completed merge must also carry a result and a completion
  // time, both of which the columns allow to be null.
  if (status != "completed" || !result || !completed_at) return fail(refuse("merge proof is not completed"));
  if (writer.branch != source_branch) return fail(refuse("merge proof does not match its durable branch"));
  // The key is computed again from the row's own branches and commits together with the run, step
  // and attempt asked for. A row in which one of these no longer agrees with its stored key is
  // refused. The columns must stay intact until this comparison is done, so they are moved only
  // afterwards.
  const std::string expected = merge_operation_key(
      {run_id, writer.node_id, writer.attempt, source_branch, target_branch, source_sha, target_sha});
  if (key != expected) return fail(refuse("merge proof has an invalid operation binding"));
  return WriterMergeProof{std::move(source_sha), std::move(target_sha), std::move(target_branch)};
}

Result<json::Value> prove_review_gate_step(storage::Connection& connection, const OrchestrationRun& run,
                                           const OrchestrationStepAttempt& gate) {
  QZ_TRY(const std::vector<std::string> writers, list_gate_writers(run.plan, gate.node_id));
  // A review gate has no standalone form of proof: without a writer there is no merged snapshot
  // under which a review could be looked up.
  if (writers.empty()) {
    return fail(invalid_orchestration_request(
        fmt::format("review gate {} requires a backend-attested frozen review", gate.node_id)));
  }
  QZ_TRY(json::Array evidence, gather_over_writers(connection, run, writers, "review gate", gate.node_id,
                                                   [&](const AttemptKey& writer, const WriterMergeProof& proof) {
                                                     // The snapshot comes from the completed merge, not
                                                     // from the gate, so a review of the same source
                                                     // against another target commit or branch does not
                                                     // count.
                                                     return check_fence_review_evidence(
                                                         connection, writer, gate.node_id,
                                                         {proof.source_sha, proof.target_sha, proof.target_branch});
                                                   }));
  return one_or_all(std::move(evidence));
}

Result<json::Value> prove_command_gate_step(storage::Connection& connection, const OrchestrationRun& run,
                                            const OrchestrationStepAttempt& gate, const json::Value& gate_node) {
  QZ_TRY(const std::vector<std::string> writers, list_gate_writers(run.plan, gate.node_id));
  if (!writers.empty()) {
    QZ_TRY(json::Array evidence, gather_over_writers(connection, run, writers, "command gate", gate.node_id,
                                                     [&](const AttemptKey& writer, const WriterMergeProof& proof) {
                                                       // Command evidence is looked up by the source commit
                                                       // alone; the target commit and branch take no part
                                                       // in it.
                                                       return check_fence_command_evidence(connection, writer,
                                                                                           gate_node, proof.source_sha);
                                                     }));
    return one_or_all(std::move(evidence));
  }
  static constexpr storage::ListSentences kSentences{
      "Prepare standalone command proof read failed: ", "Read standalone command proofs failed: ",
      "Decode standalone command proofs failed: "};
  // The gate's approval rows do not say which snapshot is the proof, so the distinct ones are
  // listed and tried in text order. The binding key must equal the gate's own step id, hence ?2 is
  // used twice, and rows without a snapshot are left out because there would be nothing to look
  // up.
  QZ_TRY(const std::vector<std::string> snapshots,
         storage::query_list(
             connection,
             "SELECT DISTINCT snapshot_sha FROM orchestration_approvals WHERE run_id = ?1 AND "
             "step_id = ?2 AND attempt = ?3 AND kind = 'tool' AND binding_key = ?2 AND "
             "status = 'approved' AND snapshot_sha IS NOT NULL ORDER BY snapshot_sha",
             kSentences, [](const storage::Row& row) { return row.text(0); }, run.id, gate.node_id, gate.attempt));
  // Standing alone, the gate is looked up under its own attempt, where the branch above uses the
  // writer's.
  const AttemptKey own{run.id, gate.node_id, gate.attempt};
  for (const std::string& snapshot : snapshots) {
    // A snapshot whose evidence does not pass is simply not the proof.
    auto passing = check_fence_command_evidence(connection, own, gate_node, snapshot);
    // The first passing snapshot settles the proof, so later ones are not examined and the result
    // is a single object, never an array.
    if (passing) return std::move(*passing);
  }
  return fail(invalid_orchestration_request(
      fmt::format("command gate {} attempt {} has no passing backend command proof", gate.node_id, gate.attempt)));
}

Result<json::Value> prove_approval_gate_step(storage::Connection& connection, const OrchestrationRun& run,
                                             const OrchestrationStepAttempt& gate) {
  QZ_TRY(const std::vector<std::string> writers, list_gate_writers(run.plan, gate.node_id));
  if (!writers.empty()) {
    QZ_TRY(json::Array evidence,
           gather_over_writers(connection, run, writers, "approval gate", gate.node_id,
                               [&](const AttemptKey& writer, const WriterMergeProof& proof) -> Result<json::Value> {
                                 // Built from the merge that really took place. If the writer was
                                 // approved for target commit A but merged onto B, the digests
                                 // differ and the approval is not found.
                                 const std::string binding = compute_merge_approval_binding(
                                     proof.source_sha, proof.target_sha, proof.target_branch);
                                 QZ_TRY(std::optional<OrchestrationApproval> approval,
                                        read_merge_fence_approval(connection, writer, "merge", gate.node_id, binding));
                                 if (!approval) {
                                   return fail(invalid_orchestration_request(fmt::format(
                                       "approval gate {} has no exact approved merge decision for writer {}",
                                       gate.node_id, writer.step_id)));
                                 }
                                 // The approval record itself is the evidence, since a human
                                 // decision has no execution result to return.
                                 return json::encode(*approval);
                               }));
    return one_or_all(std::move(evidence));
  }
  // Built once and kept for later calls. The column list must stay in step with
  // decode_approval_row, which reads the row it produces. When several approvals match, the
  // earliest request wins and the id breaks a tie, so repeated proofs return the same decision.
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_approvals WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 AND kind = 'step' "
      "AND binding_key = ?2 AND status = 'approved' ORDER BY requested_at, id LIMIT 1",
      kApprovalColumns);
  auto decision = storage::query_optional_row(connection, sql, decode_approval_row, run.id, gate.node_id, gate.attempt);
  if (!decision) return fail(orchestration_sqlite_error("Read standalone approval proof failed", decision.error()));
  // A query that worked but found nothing is a refusal of the gate, not a storage error.
  if (!decision->has_value()) {
    return fail(invalid_orchestration_request(
        fmt::format("approval gate {} attempt {} has no approved native decision", gate.node_id, gate.attempt)));
  }
  return json::encode(**decision);
}

}  // namespace qz::orchestration
