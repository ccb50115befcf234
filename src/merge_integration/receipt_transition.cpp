/*
 * Decides which live checks a receipt revision needs by comparing the stored run with the proposed
 * one, and records each success as a flag or ref state for the store. Claims that turn from false
 * to true, a cleared dispatch and the final phases each select their own step. The steps run one
 * after another, with Git work on the blocking pool and the source absence check awaited directly.
 * Nothing is written here, so a failure leaves the receipt as it was.
 */
#include "merge_integration/receipt_transition.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/git_proofs.hpp"

namespace qz::merge_integration {
namespace {

using storage::MergeIntegrationRun;
using storage::MergeIntegrationTransitionProofs;
using storage::SourceRefState;
using Proofs = Result<MergeIntegrationTransitionProofs, std::string>;

// Runs a blocking proof step on the pool; a failed task is a failed proof.
// Each job owns copies of what it reads: a job outlives a frame destroyed
// at shutdown.
template <class T, class Job>
boost::asio::awaitable<Result<T, std::string>> blocking_step(Job job) {
  // Jobs already fail with a string, so only a failure of the task itself needs converting; the
  // job's own result is passed on whole.
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value()) co_return fail(fmt::format("Receipt proof task failed: {}", done.error().display()));
  co_return std::move(*done);
}

// The source ref state the proof establishes.
Result<SourceRefState, std::string> prove_git_integration(const MergeIntegrationRun& stored,
                                                          const MergeIntegrationRun& proposed) {
  QZ_TRY(auto proof, prove_exact_source_integration(proposed));
  // Accepting an integration for the first time needs the source ref to exist, because it is the
  // evidence being accepted. Once verification is stored, a missing ref is an ordinary answer,
  // reported as kAbsent, which lets a later branch deletion or completion proceed.
  const bool newly_verified = !stored.integration_verified && proposed.integration_verified;
  if (newly_verified) {
    if (!proof.source_ref_exists) {
      return fail(std::string("Integration cannot be accepted after the exact source branch disappeared."));
    }
    if (auto refused = prove_proposed_merge_commit(proposed, proof.live_base_head)) return fail(std::move(*refused));
    return SourceRefState::kPresent;
  }
  return proof.source_ref_exists ? SourceRefState::kPresent : SourceRefState::kAbsent;
}

Result<void, std::string> prove_cancellation(const MergeIntegrationRun& stored, const MergeIntegrationRun& proposed) {
  // The retained source is proven first because its tip is the input of the ancestry check below.
  QZ_TRY(const std::string tip, prove_retained_source_for_cancellation(proposed));
  // Only a run that needed guarded dispatch gets this check. The stored run is used, so the
  // proposal cannot avoid it by changing the flag. Failing to determine the ancestry refuses the
  // cancellation, just as finding the tip integrated does.
  if (stored.requires_guarded_dispatch) {
    auto integrated = is_source_tip_integrated(stored, tip);
    if (!integrated.has_value()) {
      return fail(fmt::format("Cancellation could not reconcile prior guarded-dispatch ancestry: {}", integrated.error()));
    }
    if (*integrated) {
      return fail(std::string(
          "Cancellation is unsafe because a prior guarded source is already integrated; record verified integration "
          "instead."));
    }
  }
  return {};
}

}  // namespace

boost::asio::awaitable<Proofs> prove_receipt_transition(storage::Database& database,
                                                        agents::LiveSessions& live_sessions,
                                                        agents::LiveAgents& live_agents,
                                                        storage::StoredMergeIntegrationRun stored,
                                                        MergeIntegrationRun proposed, ProcessAbsenceProbe probe) {
  MergeIntegrationTransitionProofs proofs;
  const MergeIntegrationRun before = stored.run;
  const bool completing = proposed.phase == "completed";
  // These flags mark a change, not a state. A run already stored as verified gives false here, so
  // a later revision that neither completes nor deletes the branch does not repeat the Git proof.
  const bool newly_verified = !before.integration_verified && proposed.integration_verified;
  const bool newly_deleted = !before.branch_deleted && proposed.branch_deleted;
  if (completing || newly_verified || newly_deleted) {
    auto job = [before, proposed] { return prove_git_integration(before, proposed); };
    QZ_CO_TRY(proofs.source_ref_state, co_await blocking_step<SourceRefState>(std::move(job)));
    proofs.git_integration_proven = true;
  }
  const bool newly_closed = !before.session_closed && proposed.session_closed;
  // Completing a finish-branch run checks the source's absence again even when session_closed was
  // stored earlier, since the final revision must hold against the live state.
  if (newly_closed || (completing && proposed.intent == "finish_branch")) {
    auto absence = check_source_absence(database, live_sessions, live_agents, proposed, probe);
    if (auto reason = co_await std::move(absence)) co_return fail(std::move(*reason));
    proofs.source_cleanup_proven = true;
  }
  if (before.integration_dispatch_started && !proposed.integration_dispatch_started) {
    // A proposal that is verified needs no separate reconciliation; when it is newly verified, the
    // integration proof above has already succeeded. Otherwise the in-flight dispatch must be
    // reconciled before its flag may be cleared.
    if (!proposed.integration_verified) {
      auto job = [before, proposed] { return reconcile_guarded_dispatch(before, proposed); };
      QZ_CO_TRY_VOID(co_await blocking_step<void>(std::move(job)));
    }
    proofs.dispatch_reconciled = true;
  }
  if (proposed.phase == "cancelled") {
    auto job = [before, proposed] { return prove_cancellation(before, proposed); };
    QZ_CO_TRY_VOID(co_await blocking_step<void>(std::move(job)));
    proofs.retained_source_proven = true;
    // Proving the retained source establishes that the ref is there, so this replaces any state
    // set by the Git step.
    proofs.source_ref_state = SourceRefState::kPresent;
  }
  // This step sets no flag in the proofs; it can only stop the completion by failing.
  if (completing && proposed.intent == "commit_merge_keep_open") {
    auto job = [proposed] { return prove_keep_open_feature_branch(proposed); };
    QZ_CO_TRY_VOID(co_await blocking_step<void>(std::move(job)));
  }
  co_return proofs;
}

}  // namespace qz::merge_integration
