/*
 * Drives the validator for merge integration runs through tables of small changes. A row copies a
 * base run, alters a few fields and names the rule text it expects, or an empty text when the run
 * must pass. The bases start from the shared run helpers: a fresh run for field checks and early
 * cross-field rules, a run with a dispatch in flight, and accepted runs for completion and
 * cleanup. A row expects one rule text even where its run breaks several rules, so the tables also
 * pin the order of checks. Identity and freshness are tested at the end without a table.
 */
#include "storage/merge_integration/merge_integration_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/app_error.hpp"
#include "support/merge_integration_runs.hpp"
#include "support/result_matchers.hpp"

namespace qz::storage {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
using testing::accepted;
using testing::fresh_run;
using testing::kSha1;
using testing::kSha2;

// Puts the validator's common prefix before a rule, so "id must not be empty" is expected as
// "Database error: Invalid merge integration run: id must not be empty". Rows hold just the part
// after the prefix.
std::string invalid(const std::string& rule) { return "Database error: Invalid merge integration run: " + rule; }

struct RuleCase {
  const char* name;
  // Edits the run in place through the reference and returns nothing. The rows pass generic
  // lambdas, whose auto& parameter becomes MergeIntegrationRun& here.
  std::function<void(MergeIntegrationRun&)> change;
  std::string error;  // empty: the run passes
};

// Works through a table with one loop, so a failing row does not stop the later ones: the checks
// are EXPECT, not ASSERT.
void expect_cases(const MergeIntegrationRun& base, const std::vector<RuleCase>& cases) {
  for (const auto& test_case : cases) {
    // Every row fails on the same two source lines, so the row's name in the trace is what tells
    // them apart.
    SCOPED_TRACE(test_case.name);
    // A new copy for each row keeps one row's change from leaking into the next; base itself stays
    // const.
    MergeIntegrationRun run = base;
    test_case.change(run);
    if (test_case.error.empty()) {
      EXPECT_THAT(validate_merge_integration_run(run), IsOk());
    } else {
      EXPECT_THAT(validate_merge_integration_run(run), HasError(invalid(test_case.error)));
    }
  }
}

// Each field check in its order, with the edges of its text rule.
TEST(MergeIntegrationRules, FieldChecks) {
  // The z is not a hex digit, so it ends the \x85 escape. A letter from a to f there would be read
  // as part of the escape and change the bytes.
  const std::string c1 = "a\xC2\x85z";  // NEL, a C1 control
  // Length rows sit one past their limit: 129 for 128, 513 for 512, and "/p" plus 4095 spaces
  // makes 4097 for 4096, which shows that trailing spaces count. The blank id mixes a plain space
  // with a Unicode em space, so blank is wider than ASCII. A trailing tab is reported as a control
  // character and not trimmed away. Object ids are tried at 12, 41 and 64 digits, and at 40 in the
  // wrong case.
  expect_cases(fresh_run("r"), {
      {"id blank", [](auto& r) { r.id = " \xE2\x80\x83"; }, "id must not be empty"},
      {"id 129 bytes", [](auto& r) { r.id = std::string(129, 'x'); }, "id exceeds the 128-byte limit"},
      {"session id C1", [&](auto& r) { r.session_id = c1; }, "session_id contains control characters"},
      {"project path over by trailing spaces", [](auto& r) { r.project_path = "/p" + std::string(4095, ' '); },
       "project_path exceeds the 4096-byte limit"},
      {"worktree tab", [](auto& r) { r.worktree_path = "/w\t"; }, "worktree_path contains control characters"},
      {"source branch 513", [](auto& r) { r.source_branch = std::string(513, 'b'); },
       "source_branch exceeds the 512-byte limit"},
      {"base branch empty", [](auto& r) { r.base_branch = ""; }, "base_branch must not be empty"},
      {"intent", [](auto& r) { r.intent = "Finish_branch"; }, "intent has unsupported value Finish_branch"},
      {"phase", [](auto& r) { r.phase = "done"; }, "phase has unsupported value done"},
      {"status", [](auto& r) { r.status = "paused"; }, "status has unsupported value paused"},
      {"resume phase", [](auto& r) { r.resume_phase = "completed"; }, "resume_phase has unsupported value completed"},
      {"message of spaces", [](auto& r) { r.message = "   "; }, "message must not be empty"},
      {"message line break", [](auto& r) { r.message = "a\nb"; }, "message contains control characters"},
      {"error blank", [](auto& r) { r.error = ""; }, "error must not be empty"},
      {"dispatch error kind", [](auto& r) { r.integration_dispatch_error_kind = std::string(513, 'k'); },
       "integration_dispatch_error_kind exceeds the 512-byte limit"},
      {"upper-case sha", [](auto& r) { r.expected_source_head = std::string(40, 'A'); },
       "expected_source_head must be a full lowercase 40- or 64-character Git object id"},
      {"short sha", [](auto& r) { r.merge_sha = "abcdef012345"; },
       "merge_sha must be a full lowercase 40- or 64-character Git object id"},
      {"checkpoint tree 41", [](auto& r) { r.checkpoint_index_tree_sha = std::string(41, 'a'); },
       "checkpoint_index_tree_sha must be a full lowercase 40- or 64-character Git object id"},
      {"conflicted files entries", [](auto& r) { r.conflicted_files.assign(4097, "f"); },
       "conflicted_files exceeds the 4096-entry limit"},
      {"marker file blank", [](auto& r) { r.marker_files = {"ok", " "}; }, "marker_files must not be empty"},
      {"64-digit sha passes", [](auto& r) { r.session_base_tree_sha = std::string(64, 'a'); }, ""},
  });
}

// The cross-field rules in their order, with the edges worth pinning.
TEST(MergeIntegrationRules, CrossFieldRules) {
  // Each limit is tried on both sides where it matters: 15 repairs of 15 pass and 16 of 15 fail,
  // while 1000 rounds pass and 1001 fail. With 16 repairs of 15 the maximum itself is in range, so
  // the comparison rule must answer. The last row sets phase and status to cancelled together;
  // changing one alone would break the pairing rule, as the "preflight cancelled" row does.
  expect_cases(fresh_run("r"), {
      {"same branches", [](auto& r) { r.base_branch = r.source_branch; }, "source_branch and base_branch must differ"},
      {"max repairs 0", [](auto& r) { r.max_repair_attempts = 0; }, "max_repair_attempts must be between 1 and 15"},
      {"max repairs 16", [](auto& r) { r.max_repair_attempts = 16; }, "max_repair_attempts must be between 1 and 15"},
      {"repairs 15 of 15", [](auto& r) { r.max_repair_attempts = r.repair_attempts = 15; }, ""},
      {"repairs 16 of 15", [](auto& r) { r.max_repair_attempts = 15; r.repair_attempts = 16; },
       "repair_attempts cannot exceed max_repair_attempts"},
      {"rounds 1000", [](auto& r) { r.integration_rounds = 1000; }, ""},
      {"rounds 1001", [](auto& r) { r.integration_rounds = 1001; }, "integration_rounds exceeds the 1000-round limit"},
      {"created not a time", [](auto& r) { r.created_at = "yesterday"; },
       "created_at is not an RFC 3339 timestamp: expected a date-time such as 2026-01-01T00:00:00.000Z"},
      // 08:30 UTC is after 10:00+02:00 although its text sorts lower.
      {"instants, not texts", [](auto& r) { r.created_at = "2026-01-01T10:00:00+02:00"; r.updated_at = "2026-01-01T08:30:00Z"; }, ""},
      {"updated before created", [](auto& r) { r.updated_at = "2025-12-31T23:59:59.999Z"; },
       "updated_at cannot precede created_at"},
      {"completed phase", [](auto& r) { r.phase = "completed"; }, "completed phase requires completed status"},
      {"waiting_decision attention", [](auto& r) { r.phase = "waiting_decision"; r.status = "attention"; },
       "waiting_decision phase requires waiting, queued, or running status"},
      {"verifying waiting", [](auto& r) { r.phase = "verifying"; r.status = "waiting"; },
       "waiting status requires waiting_decision phase"},
      {"preflight cancelled", [](auto& r) { r.status = "cancelled"; }, "cancelled status requires cancelled phase"},
      {"one expected head", [](auto& r) { r.expected_source_head = kSha1; },
       "expected_source_head and expected_base_head must be captured together"},
      {"one checkpoint tree", [](auto& r) { r.checkpoint_worktree_tree_sha = kSha1; },
       "checkpoint index/worktree tree identities must be captured together"},
      {"changes without tree", [](auto& r) { r.checkpoint_has_changes = true; },
       "checkpoint_has_changes requires an exact checkpoint tree"},
      {"dispatch error without dispatch", [](auto& r) { r.integration_dispatch_error_kind = "timeout"; },
       "integration_dispatch_error_kind requires an in-flight guarded dispatch"},
      {"force released active", [](auto& r) { r.force_released = true; }, "force_released requires a terminal receipt"},
      {"merge sha unaccepted", [](auto& r) { r.merge_sha = kSha2; },
       "merge_sha cannot be asserted before integration is accepted"},
      {"cleanup unaccepted", [](auto& r) { r.phase = "cleanup"; }, "cleanup phase requires a verified finish-branch integration"},
      {"cancelled with merge sha", [](auto& r) { r.phase = r.status = "cancelled"; r.merge_sha = kSha2; },
       "merge_sha cannot be asserted before integration is accepted"},
  });
}

// Uses three bases in turn: a dispatch in flight, an accepted keep-open run and an accepted
// finish-branch run. The first two must pass unchanged, while the third must fail until its
// session is closed or it is force released.
TEST(MergeIntegrationRules, DispatchAcceptanceAndCleanupRules) {
  MergeIntegrationRun dispatching = fresh_run("r");
  dispatching.phase = "attention";
  dispatching.status = "attention";
  // An attention phase that resumes at integrating is the "integration-attention" state named in
  // the rule text. Together with both expected heads and no merge sha it lets the run carry a
  // started dispatch.
  dispatching.resume_phase = "integrating";
  dispatching.expected_source_head = kSha1;
  dispatching.expected_base_head = kSha2;
  dispatching.integrated_source_tip = kSha1;
  dispatching.requires_guarded_dispatch = true;
  dispatching.integration_dispatch_started = true;
  // The first row changes nothing and must pass. That proves the base valid, so the errors in the
  // other rows come from their own changes.
  expect_cases(dispatching, {
      {"integration attention passes", [](auto&) {}, ""},
      {"dispatch in resolving", [](auto& r) { r.phase = "resolving"; r.status = "running"; },
       "an in-flight guarded dispatch requires integrating or integration-attention state, exact source/base "
       "identities, and no accepted integration proof"},
      {"dispatch with merge sha", [](auto& r) { r.merge_sha = kSha2; },
       "merge_sha cannot be asserted before integration is accepted"},
  });
  // Built in a lambda called on the spot, so that the intent can be changed after accepted()
  // returns while keep_open itself stays const.
  const MergeIntegrationRun keep_open = [] {
    auto run = accepted(fresh_run("k"), "completed");
    run.intent = "commit_merge_keep_open";
    return run;
  }();
  // The two cancelled rows show what force_released does: without it an accepted run may not be
  // cancelled, with it the same kind of run passes and keeps its integration proof.
  expect_cases(keep_open, {
      {"keep-open completed passes", [](auto&) {}, ""},
      {"accepted with pending dispatch", [](auto& r) { r.requires_guarded_dispatch = true; },
       "accepted integration requires exact source/base/merge proof and no pending guarded dispatch"},
      // Rule 14 comes before rule 18.
      {"keep-open with closed session", [](auto& r) { r.session_closed = true; },
       "session_closed requires a verified finish-branch cleanup state"},
      {"cancelled, accepted, not released", [](auto& r) { r.intent = "finish_branch"; r.phase = r.status = "cancelled"; },
       "cancelled state cannot conceal integration, dispatch, or cleanup effects"},
      {"force-released cancellation keeps its effects", [](auto& r) { r.phase = r.status = "cancelled"; r.force_released = true; }, ""},
  });
  const MergeIntegrationRun finish = accepted(fresh_run("f"), "completed");
  // This base breaks the completion rule as it stands. Rows aimed at another rule therefore first
  // satisfy that one, by setting either force_released or session_closed, so the deletion or
  // disposition fault is the one left to report.
  expect_cases(finish, {
      {"finish completed without closed session", [](auto&) {},
       "finish-branch completion requires positively closed session cleanup"},
      {"force released passes without closing", [](auto& r) { r.force_released = true; }, ""},
      {"closed and deleted", [](auto& r) { r.session_closed = r.branch_deleted = true; r.cleanup_disposition = "removed"; }, ""},
      {"deleted without closing", [](auto& r) { r.branch_deleted = true; r.force_released = true; },
       "branch_deleted requires verified integration and closed-session cleanup"},
      {"unknown disposition", [](auto& r) { r.session_closed = true; r.cleanup_disposition = "gone"; },
       "cleanup_disposition has unsupported value gone"},
      {"disposition without closing", [](auto& r) { r.force_released = true; r.cleanup_disposition = "removed"; },
       "cleanup_disposition requires verified integration and closed-session cleanup"},
  });
}

TEST(MergeIntegrationRules, IdentityAndFreshness) {
  const MergeIntegrationRun run = fresh_run("r");
  EXPECT_TRUE(is_fresh_merge_integration_reservation(run));
  // Session, message and repair limit differ from the first run, yet the two count as the same
  // identity and the changed run still counts as fresh.
  MergeIntegrationRun other_session = run;
  other_session.session_id = "s-2";
  other_session.message = "Elsewhere";
  other_session.max_repair_attempts = 9;
  EXPECT_TRUE(same_merge_integration_identity(run, other_session));
  EXPECT_TRUE(is_fresh_merge_integration_reservation(other_session));
  // A different base branch alone is enough to make another identity.
  MergeIntegrationRun moved_base = run;
  moved_base.base_branch = "develop";
  EXPECT_FALSE(same_merge_integration_identity(run, moved_base));
  // A requested abort ends freshness even though nothing else about the run has changed.
  MergeIntegrationRun aborting = run;
  aborting.abort_requested = true;
  EXPECT_FALSE(is_fresh_merge_integration_reservation(aborting));
}

}  // namespace
}  // namespace qz::storage
