/*
 * Checks `check_merge_integration_transition`, which takes a run as it was, the same run as it
 * would become, and a set of proofs, and returns success or the text of the rule that was broken.
 * The tests build a run, copy it, change the copy and pass both, so each expectation rests on the
 * difference between two values. Refusals are compared as whole strings, which also fixes which
 * rule answers when a change would break several. A proof left at its default counts as not given.
 */
#include "merge_integration/store/merge_integration_transition.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/app_error.hpp"
#include "support/merge_integration_runs.hpp"
#include "support/result_matchers.hpp"

namespace qz::merge_integration {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
using storage::testing::accepted;
using storage::testing::fresh_run;
using storage::testing::kSha1;
using storage::testing::kSha2;
using storage::testing::kSha3;

// Puts back the two prefixes the checker's errors carry, so the tables below can hold the bare
// rule text.
std::string invalid_run(const std::string& rule) { return "Database error: Invalid merge integration run: " + rule; }

// Starts from `fresh_run` and overwrites only the three fields that place a run in its life cycle.
// The combination is not checked here, so the caller must pick a status that fits the phase.
// `resume` decides where a run in attention may go: with `verifying` stored, the matrix lets it
// move to `verifying` but not to `resolving`.
storage::MergeIntegrationRun at(std::string phase, std::string status, std::string resume = "preflight") {
  storage::MergeIntegrationRun run = fresh_run("r");
  run.phase = std::move(phase);
  run.status = std::move(status);
  run.resume_phase = std::move(resume);
  return run;
}

// The phase edges: every allowed move from each phase, and the refusals
// the edges table names.
TEST(MergeIntegrationTransition, PhaseMatrix) {
  // With no proof given, an allowed edge may still break some other rule, which is why the loop
  // below looks for the phase refusal alone.
  const storage::MergeIntegrationTransitionProofs none;
  struct Edge {
    storage::MergeIntegrationRun before;
    const char* to;
    bool allowed;
  };
  const Edge edges[] = {
      {at("preflight", "queued"), "checkpoint", true},
      {at("preflight", "queued"), "resolving", false},
      {at("checkpoint", "running"), "resolving", true},
      {at("resolving", "running"), "waiting_decision", true},
      {at("verifying", "running"), "resolving", true},
      {at("waiting_decision", "waiting"), "verifying", true},
      {at("waiting_decision", "waiting"), "integrating", false},
      {at("integrating", "running"), "resolving", true},
      {at("integrating", "running"), "verifying", false},
      {at("attention", "attention", "verifying"), "verifying", true},
      {at("attention", "attention", "verifying"), "resolving", false},
      {at("resolving", "running"), "attention", true},
      {at("cleanup", "running"), "cancelled", false},
  };
  for (const auto& edge : edges) {
    SCOPED_TRACE(edge.before.phase + " -> " + edge.to);
    // Only the phase changes; the status stays that of the old phase, so `resolving` to
    // `attention` is tried with status `running`. For a refused edge the phase rule has to answer
    // before any rule that such a pair might break.
    storage::MergeIntegrationRun after = edge.before;
    after.phase = edge.to;
    const auto checked = check_merge_integration_transition(edge.before, after, none);
    const std::string phase_refusal =
        invalid_run("phase cannot move from " + edge.before.phase + " to " + std::string(edge.to));
    if (edge.allowed) {
      // Passes on success and also on a refusal with any other text. The streamed `error()` is
      // evaluated only when the expectation fails, and by then an error is known to exist.
      EXPECT_FALSE(!checked.has_value() && checked.error().display() == phase_refusal) << checked.error().display();
    } else {
      EXPECT_THAT(checked, HasError(phase_refusal));
    }
  }
  // From attention with resume phase cleanup, completion is the finish-branch's alone.
  storage::MergeIntegrationRun attention = accepted(at("attention", "attention", "cleanup"));
  // Set again after `accepted`, so that the pair starts in attention whatever phase and status
  // that helper leaves.
  attention.phase = attention.status = "attention";
  attention.session_closed = true;
  storage::MergeIntegrationRun completed = attention;
  completed.phase = completed.status = "completed";
  // The source ref is still present and the test does not set `branch_deleted`; that pairing
  // completes. Once the flag is set, as in CompletionNeedsTheExactRefState, `kAbsent` is needed
  // instead.
  const storage::MergeIntegrationTransitionProofs finish_proofs{.git_integration_proven = true,
                                                                .source_cleanup_proven = true,
                                                                .source_ref_state = storage::SourceRefState::kPresent};
  EXPECT_THAT(check_merge_integration_transition(attention, completed, finish_proofs), IsOk());
  // Both sides get the new intent, so the pair does not differ in it and the refusal comes from
  // the phase edge. The same full proofs do not open that edge.
  attention.intent = completed.intent = "commit_merge_keep_open";
  EXPECT_THAT(check_merge_integration_transition(attention, completed, finish_proofs),
              HasError(invalid_run("phase cannot move from attention to completed")));
}

// The field rules in their order, each shown once.
TEST(MergeIntegrationTransition, FieldRules) {
  // `change` edits a copy of `before`, and the pair is checked with `proofs`. `error` is the rule
  // text without its prefix; an empty one means the change must be accepted.
  struct Case {
    const char* name;
    storage::MergeIntegrationRun before;
    std::function<void(storage::MergeIntegrationRun&)> change;
    storage::MergeIntegrationTransitionProofs proofs;
    std::string error;
  };
  // The repair count starts at 0 here, so a row that sets 1 takes a single step and a row that
  // sets 2 jumps.
  const storage::MergeIntegrationRun resolving = at("resolving", "running");
  // The budget is used up: attempts equal the maximum, in attention. Raising the maximum from 3 to
  // 6 adds exactly 3 and passes; raising it to 5 adds 2 and is refused.
  storage::MergeIntegrationRun exhausted = at("attention", "attention", "resolving");
  exhausted.repair_attempts = exhausted.max_repair_attempts = 3;
  // 13 + 3 = 16 has the right step, so only the cap of 15 can refuse it.
  storage::MergeIntegrationRun at_thirteen = exhausted;
  at_thirteen.repair_attempts = at_thirteen.max_repair_attempts = 13;
  // The heads and the tip are filled in so that rows can clear or move them; resetting a field
  // that was already empty would change nothing and show no rule.
  storage::MergeIntegrationRun headed = resolving;
  headed.expected_source_head = kSha1;
  headed.expected_base_head = kSha2;
  headed.integrated_source_tip = kSha1;
  // A run whose integration is already accepted: rows try to take back its flag or its merge
  // commit, or go on to cleanup and completion.
  const storage::MergeIntegrationRun verified = accepted(fresh_run("r"));
  // A dispatch in flight: the phase, both dispatch flags and a round count of 1 belong together.
  // Rows start from it to move the tip, clear the flag, rewind or cancel.
  storage::MergeIntegrationRun dispatching = headed;
  dispatching.phase = "integrating";
  dispatching.requires_guarded_dispatch = true;
  dispatching.integration_dispatch_started = true;
  dispatching.integration_rounds = 1;
  const storage::MergeIntegrationTransitionProofs none;
  // Enough to accept an integration, but not to close the session: that row passes `git` and is
  // still refused, because cleanup has a proof of its own.
  const storage::MergeIntegrationTransitionProofs git{.git_integration_proven = true};
  const Case cases[] = {
      {"repairs decrease",
       [] {
         // The lambda runs on the spot to build the starting run; a count of 2 leaves room to fall
         // to 1.
         auto r = at("resolving", "running");
         r.repair_attempts = 2;
         return r;
       }(),
       [](auto& r) { r.repair_attempts = 1; }, none, "repair_attempts cannot decrease"},
      {"repairs jump", resolving, [](auto& r) { r.repair_attempts = 2; }, none,
       "repair_attempts may increase only one attempt at a time"},
      {"repair outside a running repair", at("verifying", "running"), [](auto& r) { r.repair_attempts = 1; }, none,
       "repair_attempts may increase only while a supervised repair turn is running"},
      {"repair while running", resolving, [](auto& r) { r.repair_attempts = 1; }, none, ""},
      {"max raised by 3 when exhausted", exhausted, [](auto& r) { r.max_repair_attempts = 6; }, none, ""},
      {"max raised by 2", exhausted, [](auto& r) { r.max_repair_attempts = 5; }, none,
       "max_repair_attempts may increase only by 3 from an exhausted attention receipt, up to 15"},
      {"max past 15", at_thirteen, [](auto& r) { r.max_repair_attempts = 16; }, none,
       "max_repair_attempts may increase only by 3 from an exhausted attention receipt, up to 15"},
      {"max lowered", exhausted, [](auto& r) { r.max_repair_attempts = 2; }, none,
       "max_repair_attempts cannot decrease"},
      {"heads cleared", headed, [](auto& r) { r.expected_source_head.reset(); }, none,
       "expected_source_head cannot be cleared"},
      {"tip cleared", headed, [](auto& r) { r.integrated_source_tip.reset(); }, none,
       "integrated_source_tip cannot be cleared"},
      {"tip moved after dispatch", dispatching, [](auto& r) { r.integrated_source_tip = kSha3; }, none,
       "integrated_source_tip cannot change after dispatch or accepted integration"},
      {"merge changed", verified, [](auto& r) { r.merge_sha = kSha2; }, none, "merge_sha cannot be cleared or changed"},
      {"verification rolled back", verified, [](auto& r) { r.integration_verified = false; }, none,
       "integration_verified cannot be rolled back"},
      {"force release by the interface", resolving, [](auto& r) { r.force_released = true; }, none,
       "force_released can only be changed by the audited backend force-release path"},
      {"cleanup attempts jump", resolving, [](auto& r) { r.cleanup_attempts = 2; }, none,
       "cleanup_attempts may increase only one attempt at a time"},
      {"verified without proof", headed,
       [](auto& r) {
         // The flag and the commit change together. The next row makes the same edit with `git`,
         // so the proof alone decides between refusal and success.
         r.integration_verified = true;
         r.merge_sha = kSha3;
       },
       none, "integration_verified requires fresh backend Git proof"},
      {"verified with proof", headed,
       [](auto& r) {
         r.integration_verified = true;
         r.merge_sha = kSha3;
       },
       git, ""},
      {"session closed without proof", verified, [](auto& r) { r.session_closed = true; }, git,
       "session_closed requires fresh backend session/worktree cleanup proof"},
      {"branch deleted with the ref present", verified, [](auto& r) { r.branch_deleted = true; },
       storage::MergeIntegrationTransitionProofs{.source_cleanup_proven = true,
                                                 .source_ref_state = storage::SourceRefState::kPresent},
       "branch_deleted requires fresh backend source-ref absence proof"},
      {"dispatch cleared unreconciled", dispatching, [](auto& r) { r.integration_dispatch_started = false; }, none,
       "an in-flight guarded dispatch cannot be cleared without backend reconciliation"},
      {"dispatch without a new round",
       [&] {
         auto r = headed;
         // The run is already in `integrating` with no round counted. Setting the two dispatch
         // flags leaves the count at 0, which is not the one new round a dispatch must bring.
         r.phase = "integrating";
         return r;
       }(),
       [](auto& r) { r.integration_dispatch_started = r.requires_guarded_dispatch = true; }, none,
       "guarded dispatch must enter integrating with exactly one new dispatch round"},
      {"dispatch with its round",
       [&] {
         auto r = headed;
         r.phase = "integrating";
         return r;
       }(),
       [](auto& r) {
         r.integration_dispatch_started = r.requires_guarded_dispatch = true;
         // The count goes from 0 to 1 in the same change as the flags, the step that the row above
         // lacks.
         r.integration_rounds = 1;
       },
       none, ""},
      {"reconciled rewind", dispatching,
       [](auto& r) {
         // The rewind undoes the dispatch in one change: flag cleared, rounds from 1 back to 0,
         // phase back to `resolving`. Clearing the flag without `dispatch_reconciled` is refused,
         // as an earlier row shows.
         r.integration_dispatch_started = false;
         r.integration_rounds = 0;
         r.phase = "resolving";
       },
       storage::MergeIntegrationTransitionProofs{.dispatch_reconciled = true}, ""},
      {"rounds dropped without a rewind",
       [&] {
         auto r = headed;
         // The count falls to 0 as in the rewind, but the run stays in `resolving` and no
         // reconciliation is proven.
         r.integration_rounds = 2;
         return r;
       }(),
       [](auto& r) { r.integration_rounds = 0; }, none,
       "integration_rounds may change only at dispatch, reconciled rewind, or an explicit attention-batch retry"},
      {"attention-batch retry",
       [&] {
         auto r = headed;
         r.phase = r.status = "attention";
         // The stored resume phase is what lets the retry go straight to `integrating`. Leaving
         // attention this way may drop 4 rounds to 0 without any proof.
         r.resume_phase = "integrating";
         r.integration_rounds = 4;
         return r;
       }(),
       [](auto& r) {
         r.phase = "integrating";
         r.status = "queued";
         r.integration_rounds = 0;
       },
       none, ""},
      {"cancel without retained proof", resolving, [](auto& r) { r.phase = r.status = "cancelled"; }, none,
       "cancellation requires fresh backend retained-source proof"},
      {"cancel after dispatch", dispatching, [](auto& r) { r.phase = r.status = "cancelled"; },
       storage::MergeIntegrationTransitionProofs{.retained_source_proven = true},
       "cancellation is forbidden after dispatch, accepted integration, or cleanup"},
      {"completion without proof", verified,
       [](auto& r) {
         // The run already counts as verified, yet completion asks for the Git proof afresh, so
         // the stored flag does not stand in for it.
         r.intent = "commit_merge_keep_open";
         r.phase = r.status = "completed";
       },
       none, "completion requires fresh backend Git integration proof"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    storage::MergeIntegrationRun after = test_case.before;
    test_case.change(after);
    const auto checked = check_merge_integration_transition(test_case.before, after, test_case.proofs);
    if (test_case.error.empty()) {
      EXPECT_THAT(checked, IsOk());
    } else {
      EXPECT_THAT(checked, HasError(invalid_run(test_case.error)));
    }
  }
}

// The completion rules of both intents against the source ref state.
TEST(MergeIntegrationTransition, CompletionNeedsTheExactRefState) {
  storage::MergeIntegrationRun cleanup = accepted(fresh_run("r"), "cleanup");
  // Both cleanup flags are set before the copy, so completion changes only phase and status and no
  // cleanup rule is involved.
  cleanup.session_closed = cleanup.branch_deleted = true;
  storage::MergeIntegrationRun done = cleanup;
  done.phase = done.status = "completed";
  // Keeps the Git and cleanup proofs true, so the ref state is the one thing that varies between
  // the calls.
  auto with_ref = [](storage::SourceRefState state) {
    return storage::MergeIntegrationTransitionProofs{
        .git_integration_proven = true, .source_cleanup_proven = true, .source_ref_state = state};
  };
  EXPECT_THAT(check_merge_integration_transition(cleanup, done, with_ref(storage::SourceRefState::kAbsent)), IsOk());
  // `kUnknown` is refused just like `kPresent`: not having learned the state of the ref does not
  // count as its absence.
  for (auto state : {storage::SourceRefState::kPresent, storage::SourceRefState::kUnknown}) {
    EXPECT_THAT(check_merge_integration_transition(cleanup, done, with_ref(state)),
                HasError(invalid_run("finish-branch completion requires fresh exact source-ref state proof")));
  }
  storage::MergeIntegrationRun keep_open = accepted(fresh_run("k"));
  // This intent turns the answer round: `kPresent` completes and `kAbsent` is refused, since the
  // feature branch has to outlive the run.
  keep_open.intent = "commit_merge_keep_open";
  storage::MergeIntegrationRun kept = keep_open;
  kept.phase = kept.status = "completed";
  EXPECT_THAT(check_merge_integration_transition(keep_open, kept, with_ref(storage::SourceRefState::kPresent)), IsOk());
  EXPECT_THAT(check_merge_integration_transition(keep_open, kept, with_ref(storage::SourceRefState::kAbsent)),
              HasError(invalid_run("commit-and-merge completion requires proof that the feature branch remains open")));
}

}  // namespace
}  // namespace qz::merge_integration
