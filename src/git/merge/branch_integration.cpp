/*
 * Proves that an exact source commit is contained in a base branch, and deletes the source branch
 * only on that proof. The check reads both refs, tests ancestry, then reads both refs again, so a
 * ref that moved meanwhile fails it. The deletion runs the check, removes the ref by
 * compare-and-swap, then looks for a checkout holding the branch and runs the check again. A
 * failure after the ref is gone goes through one of two restore functions, which recreate the ref
 * only while it is absent and hand back an error for the caller to return.
 */
#include "git/merge/branch_integration.hpp"

#include <fmt/format.h>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/guards/write_guards.hpp"
#include "git/probes/branch_commit.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/switch/switch_source_proof.hpp"

namespace qz::git {
namespace branch_integration_detail {

using Kind = GitOpErrorKind;

// The source branch's tip, nothing when the branch is gone.
Result<std::optional<std::string>, GitOpError> read_source_tip(const std::filesystem::path& folder,
                                                               const std::string& branch) {
  const std::string ref = "refs/heads/" + branch;
  auto shown = run_git_text(folder, {"show-ref", "--verify", "--quiet", "--end-of-options", ref});
  // With `--verify --quiet`, exit code 1 means the ref does not exist, which is an answer and not
  // an error; it must be tested before the general failure below.
  if (shown.exit_code == 1) return std::optional<std::string>();
  if (!shown.success) {
    return fail(unknown_git_failure("Git could not verify whether the source branch still exists.", shown.stderr_text));
  }
  QZ_TRY(std::string tip, rev_parse_verify(folder, branch));
  return std::optional(std::move(tip));
}

// The deleted ref recreated at exactly `tip` (only while absent) for a
// checkout that took the branch during the clean-up; always a failure
// naming that checkout.
GitOpError restore_ref_for_checkout_holder(const std::filesystem::path& folder, const std::string& source,
                                           const std::string& tip, const std::string& holder) {
  const std::string ref = "refs/heads/" + source;
  // An all-zero old value makes update-ref refuse when the ref already exists, so a branch
  // recreated meanwhile is not overwritten. The id is shaped after `tip` because SHA-1
  // repositories use 40 digits and SHA-256 ones 64.
  auto restored = run_git_text(folder, {"update-ref", ref, tip, zero_object_id_like(tip)});
  if (restored.success) {
    return build_git_failure(Kind::kBranchInUse,
                             "The feature branch became checked out while cleanup was running. Its exact ref was "
                             "restored and kept.",
                             fmt::format("checkout holder: {}", holder), {holder});
  }
  // The failed write does not say why it failed, so the ref is looked up: absent means the branch
  // is still gone, present means another writer made it and it stays.
  const auto live = resolve_local_branch_commit(folder, source);
  const std::string raw = fmt::format("checkout holder: {}; ref restore failed: {}; live ref: {}", holder,
                                      restored.stderr_text, debug_optional(live));
  if (!live) {
    return build_git_failure(Kind::kUnknown,
                             "The feature branch became checked out while cleanup was running and its ref could not "
                             "be restored automatically. The exact commit remains integrated in the base; inspect the "
                             "checkout before continuing.",
                             raw, {holder});
  }
  return build_git_failure(Kind::kBranchMismatch,
                           "The feature branch was recreated or moved while cleanup was running. The live ref was "
                           "preserved.",
                           raw, {holder});
}

}  // namespace branch_integration_detail

Result<BranchIntegrationStatus, GitOpError> check_branch_integration(const std::filesystem::path& folder,
                                                                     const BranchIntegrationQuery& query) {
  using namespace branch_integration_detail;
  QZ_TRY_VOID(require_work_tree(folder));
  const std::string source(trim_white_space(query.source_branch));
  const std::string base(trim_white_space(query.base_branch));
  if (source.empty() || base.empty()) {
    return fail(build_git_failure(Kind::kInvalidName, "Both the source and base branch names are required."));
  }
  // A complete id (40 or 64 hex digits) before git sees it, then an existing
  // commit; a tip that is neither is one git could not verify.
  auto verified = verify_exact_object(folder, "expected source tip", query.expected_source_tip, "commit");
  // Only a malformed id is reported as a mismatch here; other errors keep their own kind and leave
  // through the QZ_TRY below.
  if (!verified.has_value() && verified.error().kind == Kind::kInvalidName) {
    return fail(build_git_failure(Kind::kBranchMismatch, "Git could not verify the exact expected source tip.",
                                  std::move(verified.error().raw)));
  }
  QZ_TRY(const std::string expected, std::move(verified));
  QZ_TRY(const auto source_tip, read_source_tip(folder, source));
  // An absent source passes: the check goes on with the expected commit, so a branch that is
  // already deleted can still be reported as integrated.
  if (source_tip && *source_tip != expected) {
    return fail(build_git_failure(Kind::kBranchMismatch, "The source branch changed after its integration was reviewed.",
                                  fmt::format("expected {}, found {}", expected, *source_tip)));
  }
  QZ_TRY(const std::string base_head, rev_parse_verify(folder, base));
  // Ancestry is tested between two commit ids, not branch names, so a ref that moves during the
  // test cannot change what is compared. The reads that follow catch such a move.
  QZ_TRY(const bool integrated, is_ancestor_commit(folder, expected, base_head));
  QZ_TRY(const std::string base_again, rev_parse_verify(folder, base));
  if (base_again != base_head) {
    return fail(build_git_failure(Kind::kBranchMismatch, "The base branch moved while integration was being verified.",
                                  fmt::format("{} no longer points at {}", base, base_head)));
  }
  QZ_TRY(const auto source_again, read_source_tip(folder, source));
  // This compares optionals, so a branch absent both times passes, while one that came or went
  // fails like one that moved.
  if (source_again != source_tip) {
    return fail(build_git_failure(
        Kind::kBranchMismatch, "The source branch appeared, disappeared, or moved while integration was being verified.",
        fmt::format("{} changed from {} to {}", source, debug_optional(source_tip), debug_optional(source_again))));
  }
  // `source_tip` is the expected commit even when the branch is gone; `source_branch_exists` tells
  // whether the ref was there.
  return BranchIntegrationStatus{.source_branch = source,
                                 .source_tip = expected,
                                 .source_branch_exists = source_tip.has_value(),
                                 .base_branch = base,
                                 .base_head = base_head,
                                 .integrated = integrated};
}

Result<BranchIntegrationStatus, GitOpError> delete_integrated_branch_exact(const std::filesystem::path& folder,
                                                                           const BranchIntegrationQuery& query) {
  using namespace branch_integration_detail;
  // A commit counts as its own ancestor, so with equal names the check would pass and the deletion
  // would take the base branch itself. Names are trimmed as in the check, so a stray space cannot
  // hide the match.
  if (trim_white_space(query.source_branch) == trim_white_space(query.base_branch)) {
    return fail(build_git_failure(Kind::kInvalidName, "The feature branch and base branch must be different."));
  }
  QZ_TRY(const BranchIntegrationStatus status, check_branch_integration(folder, query));
  if (!status.integrated) {
    return fail(build_git_failure(
        Kind::kUnmergedBranch, "The exact feature commit is not part of the live base branch. The branch was kept.",
        fmt::format("{} is not an ancestor of {} at {}", status.source_tip, status.base_branch, status.base_head)));
  }
  const std::string& source = status.source_branch;
  // `update-ref -d` does not refuse a checked-out branch as `git branch -d` does, so the test is
  // made here. It precedes the existence test, so a holder is reported even when the ref is
  // absent.
  if (auto holder = locate_branch_checkout(folder, source)) {
    return fail(build_git_failure(Kind::kBranchInUse, "The feature branch is checked out in a workspace. It was kept.",
                                  fmt::format("checkout holder: {}", *holder), {*holder}));
  }
  // A branch already gone and integrated is a success, so repeating a finished clean-up returns
  // the status.
  if (!status.source_branch_exists) return status;

  const std::string ref = "refs/heads/" + source;
  const std::string tip = lower_object_id(status.source_tip);
  // The last argument is the value the ref must still have: a commit added to the branch since the
  // check makes git refuse, and the branch stays.
  auto deleted = run_git_text(folder, {"update-ref", "-d", ref, tip});
  if (!deleted.success) {
    const auto live = resolve_local_branch_commit(folder, source);
    // A ref still at `tip` means the deletion failed for some other reason, hence the unknown
    // kind; a different or absent ref means the branch changed.
    return fail(build_git_failure(
        live && lower_object_id(*live) == tip ? Kind::kUnknown : Kind::kBranchMismatch,
        "The feature branch changed or could not be deleted with its exact reviewed identity. It was kept.",
        fmt::format("update-ref CAS failed: {}; expected {}, live {}", deleted.stderr_text, tip, debug_optional(live))));
  }

  // A checkout can take the branch between the first lookup and the deletion. Its HEAD would then
  // name a missing ref, so the ref is put back before anything else is proved.
  if (auto holder = locate_branch_checkout(folder, source)) {
    return fail(restore_ref_for_checkout_holder(folder, source, tip, *holder));
  }
  // The same query works without the ref, since ancestry is tested by the expected id against the
  // base as it is now. An error restores the branch too: only a positive proof lets the deletion
  // stand.
  auto fresh = check_branch_integration(folder, query);
  if (!fresh.has_value()) return fail(restore_deleted_feature_branch(folder, ref, tip, std::move(fresh).error()));
  // If the base was reset to a commit before `tip` in the meantime, `integrated` is false and the
  // branch comes back.
  if (fresh->source_branch_exists || !fresh->integrated) {
    return fail(restore_deleted_feature_branch(
        folder, ref, tip,
        build_git_failure(Kind::kBranchMismatch, "The feature branch cleanup could not be positively verified.",
                          fmt::format("source exists={}, integrated={}, base head={}", fresh->source_branch_exists,
                                      fresh->integrated, fresh->base_head))));
  }
  // A checkout that took the branch while the proof ran gets it back.
  if (auto holder = locate_branch_checkout(folder, source)) {
    return fail(restore_ref_for_checkout_holder(folder, source, tip, *holder));
  }
  return std::move(*fresh);
}

GitOpError restore_deleted_feature_branch(const std::filesystem::path& folder, const std::string& ref,
                                          const std::string& commit, GitOpError post_delete_failure) {
  auto restored = run_git_text(folder, {"update-ref", ref, commit, zero_object_id_like(commit)});
  if (restored.success) {
    // A successful restore keeps the kind and files of the failure that led here, so the caller
    // still sees the cause. The failed restores below choose a kind from the state of the ref
    // instead.
    return build_git_failure(
        post_delete_failure.kind,
        "The final cleanup proof changed after ref deletion. The exact feature branch was restored and kept.",
        fmt::format("post-delete failure: {} ({})", post_delete_failure.message, post_delete_failure.raw),
        std::move(post_delete_failure.files));
  }
  const auto live = git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", ref});
  const std::string raw =
      fmt::format("post-delete failure: {} ({}); ref restore failed: {}; live ref: {}", post_delete_failure.message,
                  post_delete_failure.raw, restored.stderr_text, debug_optional(live));
  if (!live) {
    return build_git_failure(GitOpErrorKind::kUnknown,
                             "The final cleanup proof changed after ref deletion and the exact feature branch could "
                             "not be restored automatically. Inspect the repository before continuing.",
                             raw, std::move(post_delete_failure.files));
  }
  return build_git_failure(GitOpErrorKind::kBranchMismatch,
                           "The final cleanup proof changed and another writer recreated or moved the feature branch. "
                           "That live ref was preserved.",
                           raw, std::move(post_delete_failure.files));
}

}  // namespace qz::git
