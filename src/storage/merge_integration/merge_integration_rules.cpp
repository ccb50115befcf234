/*
 * Validates a single run in two passes that stop at the first broken rule. The field pass bounds
 * each text and limits phase, status and similar words to fixed lists, so the cross-field pass can
 * compare them with plain literals. That second pass derives one verdict, whether the integration
 * is accepted, and hangs the rules for closing the session, deleting the branch, cleaning up and
 * completing on it. The predicates at the end read the fields as they stand, without validating
 * them.
 */
#include "storage/merge_integration/merge_integration_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/app_error.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"

namespace qz::storage {
namespace {

// Text limits count bytes, not characters: 42 three-byte characters (126 bytes) fit an id, 43 (129
// bytes) do not.
constexpr std::size_t kIdLimit = 128;
constexpr std::size_t kPathLimit = 4096;
constexpr std::size_t kBranchLimit = 512;
constexpr std::size_t kMessageLimit = 32768;
constexpr std::size_t kTimestampLimit = 64;
// Equal numbers, different units: bytes in one entry, then entries in one list. A list at both
// limits would be 16 MiB, so the codec's 262144-byte payload limit is met long before.
constexpr std::size_t kListEntryLimit = 4096;
constexpr std::size_t kListLengthLimit = 4096;
constexpr std::uint32_t kMaxRepairAttemptsLimit = 15;
constexpr std::uint32_t kIntegrationRoundsLimit = 1000;

// Matching is exact and case-sensitive, and the rules below repeat these words as literals, so a
// renamed value has to change in both places.
constexpr std::array<std::string_view, 2> kIntents = {"commit_merge_keep_open", "finish_branch"};
constexpr std::array<std::string_view, 10> kPhases = {"preflight", "checkpoint", "resolving", "waiting_decision",
                                                      "verifying", "integrating", "cleanup",   "completed",
                                                      "cancelled", "attention"};
constexpr std::array<std::string_view, 6> kStatuses = {"queued",    "running",   "waiting",
                                                       "attention", "completed", "cancelled"};
// The phases without completed, cancelled and attention. resume_phase is checked on every run, so
// even a finished one has to name one of these.
constexpr std::array<std::string_view, 7> kResumePhases = {"preflight", "checkpoint",  "resolving", "waiting_decision",
                                                           "verifying", "integrating", "cleanup"};
constexpr std::array<std::string_view, 5> kCleanupDispositions = {"removed", "kept_dirty", "kept_debris", "quarantined",
                                                                  "shared"};

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
bool has_control_character(std::string_view text) {
  // Tab and newline are refused too, so a message is a single line. In UTF-8 the byte C2 only
  // starts a two-byte character, so no decoding is needed: U+0085 (C2 85) is refused, U+00A0 (C2
  // A0) and é (C3 A9) pass.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would test
    // below 0x20 and refuse all non-ASCII text.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Absent passes, but a present text meets the full rule: an empty string is a failure, not another
// way to say absent.
Result<void> check_optional_text(std::string_view label, const std::optional<std::string>& text, std::size_t limit) {
  if (!text.has_value()) return {};
  return check_required_text(label, *text, limit);
}

// The message is built before the call even when the rule holds, and is copied into the error on
// failure, so a temporary string may be passed.
Result<void> record_rule(bool holds, std::string_view message) {
  if (holds) return {};
  return fail(invalid_merge_integration_run(message));
}

// The order decides which failure is reported when several fields are wrong. Counters, timestamps
// and cleanup_disposition are left to check_cross_fields.
Result<void> check_fields(const MergeIntegrationRun& run) {
  QZ_TRY_VOID(check_required_text("id", run.id, kIdLimit));
  QZ_TRY_VOID(check_required_text("session_id", run.session_id, kIdLimit));
  QZ_TRY_VOID(check_required_text("project_path", run.project_path, kPathLimit));
  QZ_TRY_VOID(check_required_text("worktree_path", run.worktree_path, kPathLimit));
  QZ_TRY_VOID(check_required_text("source_branch", run.source_branch, kBranchLimit));
  QZ_TRY_VOID(check_required_text("base_branch", run.base_branch, kBranchLimit));
  QZ_TRY_VOID(check_allowed_value("intent", run.intent, kIntents));
  QZ_TRY_VOID(check_allowed_value("phase", run.phase, kPhases));
  QZ_TRY_VOID(check_allowed_value("status", run.status, kStatuses));
  QZ_TRY_VOID(check_allowed_value("resume_phase", run.resume_phase, kResumePhases));
  QZ_TRY_VOID(check_required_text("message", run.message, kMessageLimit));
  QZ_TRY_VOID(check_optional_text("error", run.error, kMessageLimit));
  QZ_TRY_VOID(check_optional_text("integration_dispatch_error_kind", run.integration_dispatch_error_kind, kBranchLimit));
  // Absence is accepted for these ids; which of them must be present depends on phase and flags,
  // and check_cross_fields decides that.
  QZ_TRY_VOID(check_git_object_id("expected_source_head", run.expected_source_head));
  QZ_TRY_VOID(check_git_object_id("expected_base_head", run.expected_base_head));
  QZ_TRY_VOID(check_git_object_id("session_base_tree_sha", run.session_base_tree_sha));
  QZ_TRY_VOID(check_git_object_id("checkpoint_index_tree_sha", run.checkpoint_index_tree_sha));
  QZ_TRY_VOID(check_git_object_id("checkpoint_worktree_tree_sha", run.checkpoint_worktree_tree_sha));
  QZ_TRY_VOID(check_git_object_id("resolution_tree_sha", run.resolution_tree_sha));
  QZ_TRY_VOID(check_git_object_id("integrated_source_tip", run.integrated_source_tip));
  QZ_TRY_VOID(check_git_object_id("merge_sha", run.merge_sha));
  QZ_TRY_VOID(check_text_list("conflicted_files", run.conflicted_files));
  QZ_TRY_VOID(check_text_list("marker_files", run.marker_files));
  return {};
}

// Works in both directions: completed, cancelled and attention each fix their own status, and
// those statuses are refused in any other phase. Later rules may therefore test either phase or
// status for these three.
Result<void> check_phase_status(const MergeIntegrationRun& run) {
  const std::string& phase = run.phase;
  const std::string& status = run.status;
  if (phase == "completed") return record_rule(status == "completed", "completed phase requires completed status");
  if (phase == "cancelled") return record_rule(status == "cancelled", "cancelled phase requires cancelled status");
  if (phase == "attention") return record_rule(status == "attention", "attention phase requires attention status");
  if (phase == "waiting_decision") {
    return record_rule(status == "waiting" || status == "queued" || status == "running",
                "waiting_decision phase requires waiting, queued, or running status");
  }
  // Six phases remain here, and they accept only queued or running. The branches below just choose
  // the text: resolving with completed fails as "completed status requires completed phase".
  if (status == "queued" || status == "running") return {};
  if (status == "waiting") return record_rule(false, "waiting status requires waiting_decision phase");
  if (status == "attention") return record_rule(false, "attention status requires attention phase");
  if (status == "cancelled") return record_rule(false, "cancelled status requires cancelled phase");
  if (status == "completed") return record_rule(false, "completed status requires completed phase");
  return record_rule(false, "phase/status pairing is not supported");
}

// Rule 13: decides whether the run counts as accepted.
Result<bool> check_dispatch_and_acceptance(const MergeIntegrationRun& run) {
  // A forced cancellation may keep an in-flight dispatch on record; the rule against hidden
  // effects in check_cross_fields exempts it as well.
  const bool force_released_cancellation = run.force_released && run.phase == "cancelled";
  if (run.integration_dispatch_started) {
    const bool state_ok = run.phase == "integrating" ||
                          (run.phase == "attention" && run.resume_phase == "integrating") ||
                          force_released_cancellation;
    // Both heads and the source tip have to be recorded while the dispatch is still open. Since
    // integration_verified must be false here, a valid run never has both flags set.
    const bool evidence_ok = !run.integration_verified && run.expected_source_head.has_value() &&
                             run.expected_base_head.has_value() && run.integrated_source_tip.has_value() &&
                             run.requires_guarded_dispatch;
    QZ_TRY_VOID(record_rule(state_ok && evidence_ok,
                     "an in-flight guarded dispatch requires integrating or integration-attention state, exact "
                     "source/base identities, and no accepted integration proof"));
    QZ_TRY_VOID(record_rule(!run.merge_sha.has_value(), "merge_sha cannot be asserted before integration is accepted"));
    // The run is valid but not accepted, so any cleanup effect it claims fails in
    // check_cross_fields.
    return false;
  }
  // requires_guarded_dispatch turns round here: it must be true while a dispatch is in flight and
  // false once the integration is accepted.
  if (run.integration_verified) {
    QZ_TRY_VOID(record_rule(run.expected_source_head.has_value() && run.expected_base_head.has_value() &&
                         run.integrated_source_tip.has_value() && run.merge_sha.has_value() &&
                         !run.integration_dispatch_error_kind.has_value() && !run.requires_guarded_dispatch,
                     "accepted integration requires exact source/base/merge proof and no pending guarded dispatch"));
    return true;
  }
  // With neither flag set there is no proof to back a merge. Together with the branches above,
  // this makes merge_sha present in a valid run exactly when the integration is accepted.
  QZ_TRY_VOID(record_rule(!run.merge_sha.has_value(), "merge_sha cannot be asserted before integration is accepted"));
  return false;
}

Result<void> check_cross_fields(const MergeIntegrationRun& run) {
  QZ_TRY_VOID(record_rule(run.source_branch != run.base_branch, "source_branch and base_branch must differ"));
  // The struct's default of 0 fails, so the maximum has to be set explicitly. Attempts may reach
  // it: 3 of 3 passes, 4 of 3 does not.
  QZ_TRY_VOID(record_rule(run.max_repair_attempts >= 1 && run.max_repair_attempts <= kMaxRepairAttemptsLimit,
                   fmt::format("max_repair_attempts must be between 1 and {}", kMaxRepairAttemptsLimit)));
  QZ_TRY_VOID(record_rule(run.repair_attempts <= run.max_repair_attempts, "repair_attempts cannot exceed max_repair_attempts"));
  QZ_TRY_VOID(record_rule(run.integration_rounds <= kIntegrationRoundsLimit,
                   fmt::format("integration_rounds exceeds the {}-round limit", kIntegrationRoundsLimit)));
  QZ_TRY(const time::TimePoint created, check_rfc3339_timestamp("created_at", run.created_at));
  QZ_TRY(const time::TimePoint updated, check_rfc3339_timestamp("updated_at", run.updated_at));
  // Instants are compared, not texts: 08:30Z follows 10:00+02:00 (08:00Z) although it sorts before
  // it. Equal times pass.
  QZ_TRY_VOID(record_rule(updated >= created, "updated_at cannot precede created_at"));
  QZ_TRY_VOID(check_phase_status(run));
  QZ_TRY_VOID(record_rule(run.expected_source_head.has_value() == run.expected_base_head.has_value(),
                   "expected_source_head and expected_base_head must be captured together"));
  QZ_TRY_VOID(record_rule(run.checkpoint_index_tree_sha.has_value() == run.checkpoint_worktree_tree_sha.has_value(),
                   "checkpoint index/worktree tree identities must be captured together"));
  // Testing the index tree is enough, because the rule above has already tied the worktree tree to
  // it.
  QZ_TRY_VOID(record_rule(!run.checkpoint_has_changes || run.checkpoint_index_tree_sha.has_value(),
                   "checkpoint_has_changes requires an exact checkpoint tree"));
  QZ_TRY_VOID(record_rule(!run.integration_dispatch_error_kind.has_value() || run.integration_dispatch_started,
                   "integration_dispatch_error_kind requires an in-flight guarded dispatch"));
  // Status alone suffices, since check_phase_status has already bound completed and cancelled to
  // the phases of the same name.
  QZ_TRY_VOID(record_rule(!run.force_released || run.status == "completed" || run.status == "cancelled",
                   "force_released requires a terminal receipt"));
  QZ_TRY(const bool accepted, check_dispatch_and_acceptance(run));
  const bool force_released_cancellation = run.force_released && run.phase == "cancelled";
  const bool finish_branch = run.intent == "finish_branch";
  // Closing the session needs the finish_branch intent and an accepted integration. Attention is
  // allowed so that a run stopped after the close can still record it.
  if (run.session_closed) {
    const bool cleanup_state = run.phase == "cleanup" || run.phase == "completed" || run.phase == "attention" ||
                               force_released_cancellation;
    QZ_TRY_VOID(record_rule(finish_branch && accepted && cleanup_state, "session_closed requires a verified finish-branch cleanup state"));
  }
  // Intent and phase need no test here: session_closed has just passed its own rule, which covers
  // both.
  if (run.branch_deleted) {
    QZ_TRY_VOID(record_rule(run.session_closed && accepted, "branch_deleted requires verified integration and closed-session cleanup"));
  }
  if (run.cleanup_disposition.has_value()) {
    QZ_TRY_VOID(check_allowed_value("cleanup_disposition", *run.cleanup_disposition, kCleanupDispositions));
    QZ_TRY_VOID(record_rule(run.session_closed && accepted,
                     "cleanup_disposition requires verified integration and closed-session cleanup"));
  }
  // session_closed is not required, so a run may enter cleanup before its session is closed.
  if (run.phase == "cleanup") {
    QZ_TRY_VOID(record_rule(finish_branch && accepted, "cleanup phase requires a verified finish-branch integration"));
  }
  if (run.phase == "completed") {
    QZ_TRY_VOID(record_rule(accepted, "completed integration requires positive integration proof"));
    if (finish_branch) {
      // A forced release replaces the closed session only; the proof of integration demanded above
      // is not waived.
      QZ_TRY_VOID(record_rule(run.session_closed || run.force_released,
                       "finish-branch completion requires positively closed session cleanup"));
    } else {
      QZ_TRY_VOID(record_rule(!run.session_closed && !run.branch_deleted,
                       "commit-and-merge completion must keep the feature session and branch open"));
    }
  }
  // A plain cancellation must have left no effect behind. A force-released one may keep them on
  // record, for example a verified merge with its session closed.
  if (run.phase == "cancelled" && !run.force_released) {
    QZ_TRY_VOID(record_rule(!run.merge_sha.has_value() && !run.session_closed && !run.integration_verified &&
                         !run.integration_dispatch_started && !run.branch_deleted,
                     "cancelled state cannot conceal integration, dispatch, or cleanup effects"));
  }
  return {};
}

}  // namespace

// Adds the prefix itself, so callers pass only the detail.
AppError invalid_merge_integration_run(std::string_view detail) {
  return AppError::database(fmt::format("Invalid merge integration run: {}", detail));
}

Result<void> check_required_text(std::string_view label, std::string_view text, std::size_t limit) {
  // The blank test comes first, so a text of newlines alone is reported as empty rather than as
  // containing control characters. Surrounding spaces are otherwise kept and accepted.
  if (is_blank(text)) return fail(invalid_merge_integration_run(fmt::format("{} must not be empty", label)));
  if (text.size() > limit) {
    return fail(invalid_merge_integration_run(fmt::format("{} exceeds the {}-byte limit", label, limit)));
  }
  if (has_control_character(text)) {
    return fail(invalid_merge_integration_run(fmt::format("{} contains control characters", label)));
  }
  return {};
}

Result<void> check_allowed_value(std::string_view label, std::string_view text,
                                 std::span<const std::string_view> allowed) {
  if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) return {};
  return fail(invalid_merge_integration_run(fmt::format("{} has unsupported value {}", label, text)));
}

// The text is bounded before it is parsed. The caller gets the instant for comparison; the stored
// text is not normalised.
Result<time::TimePoint> check_rfc3339_timestamp(std::string_view label, std::string_view text) {
  QZ_TRY_VOID(check_required_text(label, text, kTimestampLimit));
  auto instant = time::parse_rfc3339(text);
  if (!instant.has_value()) {
    // The parser gives no reason of its own; this one names what was expected.
    return fail(invalid_merge_integration_run(
        fmt::format("{} is not an RFC 3339 timestamp: expected a date-time such as 2026-01-01T00:00:00.000Z", label)));
  }
  return *instant;
}

Result<void> check_git_object_id(std::string_view label, const std::optional<std::string>& text) {
  if (!text.has_value()) return {};
  const bool full_length = text->size() == 40 || text->size() == 64;
  // all_of is true for an empty string, so it is the length test that refuses one. Abbreviated ids
  // fail on length too.
  const bool lower_hex = std::all_of(text->begin(), text->end(),
                                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (full_length && lower_hex) return {};
  return fail(invalid_merge_integration_run(
      fmt::format("{} must be a full lowercase 40- or 64-character Git object id", label)));
}

// An empty list passes, an empty entry does not. Duplicates and order are not checked, and a
// failure names the list, not the entry.
Result<void> check_text_list(std::string_view label, const std::vector<std::string>& texts) {
  if (texts.size() > kListLengthLimit) {
    return fail(invalid_merge_integration_run(fmt::format("{} exceeds the {}-entry limit", label, kListLengthLimit)));
  }
  for (const auto& text : texts) QZ_TRY_VOID(check_required_text(label, text, kListEntryLimit));
  return {};
}

// Judges one snapshot alone; whether a run may move here from its previous revision is not
// decided. The field pass has to stay first, as the phase rules assume known words.
Result<void> validate_merge_integration_run(const MergeIntegrationRun& run) {
  QZ_TRY_VOID(check_fields(run));
  return check_cross_fields(run);
}

// Texts are compared as written, so the same created_at instant in another notation counts as a
// different identity.
bool same_merge_integration_identity(const MergeIntegrationRun& a, const MergeIntegrationRun& b) {
  return a.id == b.id && a.project_path == b.project_path && a.worktree_path == b.worktree_path &&
         a.source_branch == b.source_branch && a.base_branch == b.base_branch &&
         a.session_base_tree_sha == b.session_base_tree_sha && a.intent == b.intent && a.created_at == b.created_at;
}

// message, max_repair_attempts and session_base_tree_sha are not tested, so a reservation may set
// them freely. A new field that records progress has to be added here, or a run that has moved on
// would still count as fresh.
bool is_fresh_merge_integration_reservation(const MergeIntegrationRun& run) {
  return run.phase == "preflight" && run.status == "queued" && run.resume_phase == "preflight" && !run.error &&
         run.repair_attempts == 0 && run.integration_rounds == 0 && run.cleanup_attempts == 0 &&
         !run.expected_source_head && !run.expected_base_head && !run.checkpoint_index_tree_sha &&
         !run.checkpoint_worktree_tree_sha && !run.resolution_tree_sha && !run.integrated_source_tip &&
         !run.merge_sha && !run.integration_dispatch_error_kind && !run.cleanup_disposition &&
         run.conflicted_files.empty() && run.marker_files.empty() && !run.checkpoint_has_changes &&
         !run.source_repair_in_progress && !run.integration_verified && !run.integration_dispatch_started &&
         !run.requires_guarded_dispatch && !run.session_closed && !run.branch_deleted && !run.abort_requested &&
         !run.force_released;
}

// Agrees with the verdict of check_dispatch_and_acceptance only for a validated run, because the
// heads, source tip and merge_sha are not examined here.
bool is_accepted_merge_integration(const MergeIntegrationRun& run) {
  return run.integration_verified && !run.integration_dispatch_started;
}

}  // namespace qz::storage
