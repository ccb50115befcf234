/*
 * Decides whether one revision of a run may follow another by comparing the two and the proofs
 * handed in, without touching a database. The entry function checks the phase edge first, then the
 * attempt counters, the evidence that must not be lost, the claims that need a proof, the dispatch
 * flag and its round counter, and last the conditions for ending a run. The first broken rule ends
 * the check, so reordering the rules changes which message a caller gets. Rules look at the
 * difference between the two revisions, except that the terminal rules apply whenever the new
 * phase is an end phase.
 */
#include "merge_integration/store/merge_integration_transition.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"

namespace qz::merge_integration {
namespace {

// The limits for raising max_repair_attempts. The error text in check_repair_attempts spells out
// the same 3 and 15, so change them together.
constexpr std::uint32_t kRepairAttemptsCeiling = 15;
constexpr std::uint32_t kRepairAttemptsRaise = 3;

Result<void> transition_rule(bool holds, std::string_view message) {
  if (holds) return {};
  return fail(storage::invalid_merge_integration_run(message));
}

// Stays at the largest value instead of wrapping to 0, which would make a full counter look as if
// it had to fall.
std::uint32_t plus_one(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// Called only for a real change of phase, so staying in the same phase needs no edge here. The
// tests run in order: attention and cancelled are settled before the table of edges for the
// current phase, and an unknown phase falls through to false.
bool phase_edge_allowed(const storage::MergeIntegrationRun& before, std::string_view to) {
  const std::string_view from = before.phase;
  if (to == "attention") return true;
  // Once a run is in cleanup it can no longer be cancelled; it has to finish or go to attention.
  if (to == "cancelled" && from != "cleanup" && from != "completed" && from != "cancelled") return true;
  if (from == "preflight") return to == "checkpoint";
  if (from == "checkpoint") return to == "resolving";
  if (from == "resolving") {
    return to == "verifying" || to == "integrating" || to == "waiting_decision" || to == "cleanup";
  }
  if (from == "verifying") {
    return to == "resolving" || to == "integrating" || to == "waiting_decision" || to == "cleanup";
  }
  if (from == "waiting_decision") return to == "verifying";
  if (from == "integrating") return to == "resolving" || to == "completed" || to == "cleanup";
  if (from == "cleanup") return to == "completed";
  // Attention leads back to the phase the stored run remembers, not to one the proposal picks.
  // With resume_phase verifying, a move to integrating is refused. A finish_branch run that
  // stopped in cleanup may also go straight to completed, where the terminal proofs still apply.
  if (from == "attention") {
    return to == before.resume_phase ||
           (to == "completed" && before.intent == "finish_branch" && before.resume_phase == "cleanup");
  }
  return false;
}

// The counter may stay or rise by one, and the limit may be raised only in a revision that leaves
// the counter alone.
Result<void> check_repair_attempts(const storage::MergeIntegrationRun& before,
                                   const storage::MergeIntegrationRun& after) {
  QZ_TRY_VOID(transition_rule(after.repair_attempts >= before.repair_attempts, "repair_attempts cannot decrease"));
  QZ_TRY_VOID(transition_rule(after.repair_attempts <= plus_one(before.repair_attempts),
                   "repair_attempts may increase only one attempt at a time"));
  // The new revision must itself be the running repair turn, so an attempt is counted as the turn
  // starts or while it runs, not afterwards.
  if (after.repair_attempts > before.repair_attempts) {
    QZ_TRY_VOID(transition_rule(after.phase == "resolving" && after.status == "running",
                     "repair_attempts may increase only while a supervised repair turn is running"));
  }
  if (after.max_repair_attempts != before.max_repair_attempts) {
    // Tested first so that adding 3 to the stored limit below cannot wrap around.
    QZ_TRY_VOID(transition_rule(before.max_repair_attempts <= std::numeric_limits<std::uint32_t>::max() - kRepairAttemptsRaise,
                     "max_repair_attempts cannot be incremented safely"));
    QZ_TRY_VOID(transition_rule(after.max_repair_attempts > before.max_repair_attempts, "max_repair_attempts cannot decrease"));
    // The stored run must be in attention with its attempts used up, and the step must be exactly
    // 3. With 6 of 6 attempts used, 9 is accepted and 7 or 12 is not; from 13 the next value would
    // be 16, above the ceiling, so no raise is possible.
    const bool exhausted_raise = before.status == "attention" && after.repair_attempts == before.repair_attempts &&
                                 before.repair_attempts >= before.max_repair_attempts &&
                                 after.max_repair_attempts == before.max_repair_attempts + kRepairAttemptsRaise &&
                                 after.max_repair_attempts <= kRepairAttemptsCeiling;
    QZ_TRY_VOID(transition_rule(exhausted_raise,
                     "max_repair_attempts may increase only by 3 from an exhausted attention receipt, up to 15"));
  }
  return {};
}

// Keeps a new revision from dropping what earlier ones recorded. The two expected heads may be
// replaced by other values but not emptied, while the flags for completed effects can only go from
// false to true.
Result<void> check_evidence_kept(const storage::MergeIntegrationRun& before,
                                 const storage::MergeIntegrationRun& after) {
  QZ_TRY_VOID(transition_rule(!before.expected_source_head || after.expected_source_head, "expected_source_head cannot be cleared"));
  QZ_TRY_VOID(transition_rule(!before.expected_base_head || after.expected_base_head, "expected_base_head cannot be cleared"));
  QZ_TRY_VOID(transition_rule(!before.integrated_source_tip || after.integrated_source_tip, "integrated_source_tip cannot be cleared"));
  // After a dispatch or an accepted integration the tip is frozen, since it names what was
  // integrated. An absent tip must then stay absent too.
  if (before.integration_verified || before.integration_dispatch_started) {
    QZ_TRY_VOID(transition_rule(before.integrated_source_tip == after.integrated_source_tip,
                     "integrated_source_tip cannot change after dispatch or accepted integration"));
  }
  // Stricter than the heads above: once set, the value itself is fixed.
  QZ_TRY_VOID(transition_rule(!before.merge_sha || before.merge_sha == after.merge_sha, "merge_sha cannot be cleared or changed"));
  QZ_TRY_VOID(transition_rule(!before.integration_verified || after.integration_verified, "integration_verified cannot be rolled back"));
  QZ_TRY_VOID(transition_rule(!before.session_closed || after.session_closed, "session_closed cannot be rolled back"));
  QZ_TRY_VOID(transition_rule(!before.branch_deleted || after.branch_deleted, "branch_deleted cannot be rolled back"));
  // Refuses a change in either direction, so an ordinary revision can neither set nor clear the
  // flag.
  QZ_TRY_VOID(transition_rule(before.force_released == after.force_released,
                   "force_released can only be changed by the audited backend force-release path"));
  QZ_TRY_VOID(transition_rule(!before.cleanup_disposition || after.cleanup_disposition, "cleanup_disposition cannot be cleared"));
  QZ_TRY_VOID(transition_rule(after.cleanup_attempts >= before.cleanup_attempts, "cleanup_attempts cannot decrease"));
  QZ_TRY_VOID(transition_rule(after.cleanup_attempts <= plus_one(before.cleanup_attempts),
                   "cleanup_attempts may increase only one attempt at a time"));
  // The revision that ends the run cannot count a cleanup attempt as well; the attempt has to be
  // recorded in an earlier one.
  if (after.cleanup_attempts > before.cleanup_attempts) {
    QZ_TRY_VOID(transition_rule(after.phase != "completed" && after.phase != "cancelled",
                     "cleanup_attempts may increase only while the receipt is non-terminal"));
  }
  return {};
}

// Rule 27's three allowed changes of integrationRounds; true when the
// attention-batch retry applies, which ends the check.
Result<bool> check_integration_rounds(const storage::MergeIntegrationRun& before,
                                      const storage::MergeIntegrationRun& after,
                                      const storage::MergeIntegrationTransitionProofs& proofs) {
  if (after.integration_rounds == before.integration_rounds) return false;
  // Starting a dispatch takes a round: with 2 rounds stored, the flag goes up together with 3.
  const bool dispatch = !before.integration_dispatch_started && after.integration_dispatch_started &&
                        after.integration_rounds == plus_one(before.integration_rounds);
  // The reverse step gives the round back, from 3 to 2, and needs the reconciliation proof. The
  // test for 0 comes before the subtraction so that it cannot wrap.
  const bool rewind = before.integration_dispatch_started && !after.integration_dispatch_started &&
                      proofs.dispatch_reconciled && before.integration_rounds != 0 &&
                      after.integration_rounds == before.integration_rounds - 1;
  // An explicit retry from attention sets no bound on the new round count, so a reset to 0 passes.
  // It requires that no dispatch was in flight.
  const bool batch_retry = before.status == "attention" && before.resume_phase == "integrating" &&
                           !before.integration_dispatch_started && after.phase == "integrating" &&
                           after.status == "queued";
  QZ_TRY_VOID(transition_rule(dispatch || rewind || batch_retry,
                   "integration_rounds may change only at dispatch, reconciled rewind, or an explicit attention-batch "
                   "retry"));
  return batch_retry;
}

// Applies to the new phase even if it did not change in this revision. Phases other than cancelled
// and completed need nothing here.
Result<void> check_terminal_proofs(const storage::MergeIntegrationRun& before,
                                   const storage::MergeIntegrationRun& after,
                                   const storage::MergeIntegrationTransitionProofs& proofs) {
  if (after.phase == "cancelled") {
    QZ_TRY_VOID(transition_rule(proofs.retained_source_proven, "cancellation requires fresh backend retained-source proof"));
    // Both revisions are looked at, so one step cannot clear a flag and cancel together. A
    // dispatch cleared with dispatch_reconciled still blocks cancellation in that same revision,
    // because the stored flag was set.
    const bool effects = before.integration_dispatch_started || after.integration_dispatch_started ||
                         before.integration_verified || after.integration_verified || before.session_closed ||
                         after.session_closed || before.branch_deleted || after.branch_deleted;
    QZ_TRY_VOID(transition_rule(!effects, "cancellation is forbidden after dispatch, accepted integration, or cleanup"));
  }
  if (after.phase != "completed") return {};
  QZ_TRY_VOID(transition_rule(proofs.git_integration_proven, "completion requires fresh backend Git integration proof"));
  if (after.intent == "finish_branch") {
    QZ_TRY_VOID(transition_rule(proofs.source_cleanup_proven && after.session_closed,
                     "finish-branch completion requires fresh backend cleanup proof"));
    // The observed ref has to agree with the receipt: a deleted branch seen as present fails, and
    // so does a kept branch seen as absent. An unknown state fails in both cases.
    const bool ref_state_known =
        proofs.source_ref_state != storage::SourceRefState::kUnknown &&
        !(after.branch_deleted && proofs.source_ref_state == storage::SourceRefState::kPresent) &&
        !(!after.branch_deleted && proofs.source_ref_state == storage::SourceRefState::kAbsent);
    return transition_rule(ref_state_known, "finish-branch completion requires fresh exact source-ref state proof");
  }
  return transition_rule(proofs.source_ref_state == storage::SourceRefState::kPresent,
                         "commit-and-merge completion requires proof that the feature branch remains open");
}

}  // namespace

Result<void> check_merge_integration_transition(const storage::MergeIntegrationRun& before,
                                                const storage::MergeIntegrationRun& after,
                                                const storage::MergeIntegrationTransitionProofs& proofs) {
  // An unchanged phase is accepted here, which lets a run update its counters or evidence in
  // place.
  if (after.phase != before.phase && !phase_edge_allowed(before, after.phase)) {
    return fail(storage::invalid_merge_integration_run(
        fmt::format("phase cannot move from {} to {}", before.phase, after.phase)));
  }
  QZ_TRY_VOID(check_repair_attempts(before, after));
  QZ_TRY_VOID(check_evidence_kept(before, after));
  // This rule and the next three ask for proof only when a claim first appears. A claim already
  // stored passes without a new proof, so later revisions need not prove it again.
  QZ_TRY_VOID(transition_rule(before.integration_verified || !after.integration_verified || proofs.git_integration_proven,
                   "integration_verified requires fresh backend Git proof"));
  QZ_TRY_VOID(transition_rule(before.merge_sha || !after.merge_sha || proofs.git_integration_proven,
                   "merge_sha requires fresh backend Git proof"));
  QZ_TRY_VOID(transition_rule(before.session_closed || !after.session_closed || proofs.source_cleanup_proven,
                   "session_closed requires fresh backend session/worktree cleanup proof"));
  QZ_TRY_VOID(transition_rule(
      before.branch_deleted || !after.branch_deleted || proofs.source_ref_state == storage::SourceRefState::kAbsent,
      "branch_deleted requires fresh backend source-ref absence proof"));
  // Clearing the flag means the outcome is known: either the integration is proven or the dispatch
  // was reconciled. The reconciled case may also take the round back, as checked further down.
  QZ_TRY_VOID(transition_rule(!before.integration_dispatch_started || after.integration_dispatch_started ||
                       proofs.git_integration_proven || proofs.dispatch_reconciled,
                   "an in-flight guarded dispatch cannot be cleared without backend reconciliation"));
  // A counter already at its maximum satisfies the round test unchanged, since plus_one stops
  // there.
  if (!before.integration_dispatch_started && after.integration_dispatch_started) {
    QZ_TRY_VOID(transition_rule(after.phase == "integrating" && after.integration_rounds == plus_one(before.integration_rounds) &&
                         after.requires_guarded_dispatch,
                     "guarded dispatch must enter integrating with exactly one new dispatch round"));
  }
  // The guard is a one-way requirement until integration is proven; otherwise a run could drop it
  // just before dispatching.
  QZ_TRY_VOID(transition_rule(!before.requires_guarded_dispatch || after.requires_guarded_dispatch || proofs.git_integration_proven,
                   "requires_guarded_dispatch cannot be cleared without accepted integration proof"));
  QZ_TRY(const bool batch_retry_ends_check, check_integration_rounds(before, after, proofs));
  // Nothing is lost by stopping here, as a batch retry has the new phase integrating and the
  // terminal rules would not apply.
  if (batch_retry_ends_check) return {};
  return check_terminal_proofs(before, after, proofs);
}

}  // namespace qz::merge_integration
