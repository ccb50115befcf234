/*
 * Brings a worker's commit into an integration branch, and a staged result into a target branch,
 * without running a merge in either destination checkout. merge_worker_branch proves both sides,
 * makes the merge commit in a workspace minted at the integration HEAD, removes that workspace and
 * only then fast-forwards the integration checkout. apply_staged_head makes no commit: it checks
 * descent and fast-forwards the project. Both hold the repository mutex across the last staging
 * proof and the fast-forward, so the proof is fresh when the ref moves.
 */
#include "orchestration/fleet/staged_merge.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "git/guards/repository_lock.hpp"
#include "git/worktrees/fleet_checkout_identity.hpp"
#include "git/runner/git_wrappers.hpp"
#include "orchestration/fleet/fleet_fast_forward.hpp"
#include "orchestration/fleet/fleet_guards.hpp"
#include "orchestration/fleet/integration_workspace.hpp"
#include "worktree/removal/fleet_worker_checkout.hpp"

namespace qz::orchestration::fleet {
namespace staged_merge_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::fleet";

// The worker's branch, its checkout and its ref all at S, the checkout clean.
Result<void, std::string> prove_worker(const WorkerMergeRequest& request, const std::string& source,
                                       const std::string& source_head) {
  QZ_TRY(const auto entry, worktree::verify_fleet_worker_checkout(request.project, request.worker_workspace));
  if (entry.branch != source) {
    return fail(fmt::format("Fleet worker checkout no longer owns source branch '{}'.", source));
  }
  const auto& worker = request.worker_workspace;
  QZ_TRY(const auto identity, git::read_fleet_checkout_identity(worker, git::FleetCheckout::kWorker));
  // entry and identity are separate readings of the same checkout; comparing both with S catches a
  // switch of branch or commit between them.
  if (identity.branch != source || identity.head != source_head || entry.head != source_head) {
    return fail(fmt::format("Fleet worker identity changed before merge (expected {}@{}).", source, source_head));
  }
  // The doubled braces are fmt escapes: source w1 gives refs/heads/w1^{commit}. The full ref name
  // keeps a tag called w1 from being picked instead.
  const auto ref =
      git::git_stdout_trimmed(request.project, {"rev-parse", "--verify", fmt::format("refs/heads/{}^{{commit}}", source)});
  if (!ref) return fail(fmt::format("Fleet merge source branch '{}' does not exist.", source));
  if (*ref != source_head) {
    return fail(fmt::format("Fleet source branch advanced before merge (expected {}, found {}).", source_head, *ref));
  }
  const auto status = read_porcelain_status(worker);
  if (!status.success) {
    return fail(fmt::format("Could not verify that the Fleet worker checkout is clean: {}", status.stderr_text));
  }
  // A merge takes only committed content, so leftover worker files would be missing from the
  // result without notice.
  if (!status.stdout_text.empty()) return fail(std::string("Fleet worker checkout has uncommitted or generated changes."));
  return {};
}

// The merge runs with every hook off: the worker's branch is agent-written,
// and so may be the repository's hooks folder or a hooks path inside the
// work tree; a merge that ran them would run the agent's code as the user.
Result<std::string, std::string> run_staged_merge(const std::filesystem::path& staging, const std::string& message,
                                                  const std::string& source_head) {
  QZ_LOG_INFO(kLogTarget, "[fleet] merging {} in {} with repository hooks off", source_head, staging.string());
  // --no-ff makes a merge commit even where git could fast-forward, since prove_merge_parents
  // needs two parents. Merging the SHA instead of the branch name pins the content that was
  // proven. If the source is already contained, git makes no commit and the unchanged HEAD is
  // returned.
  const auto merged = git::run_git_text(staging, {"-c", "core.hooksPath=/dev/null", "merge", "--no-ff", "--no-edit",
                                                  "-m", message, source_head});
  if (!merged.success) return fail(fmt::format("Fleet staged merge failed: {}", merged.stderr_text));
  auto head = git::git_stdout_trimmed(staging, {"rev-parse", "--verify", "HEAD^{commit}"});
  if (!head) return fail(std::string("Fleet staged merge did not produce a commit."));
  return std::move(*head);
}

Result<void, std::string> prove_merge_parents(const std::filesystem::path& project, const std::string& merge,
                                              const std::string& integration_head, const std::string& source_head) {
  // Parent order matters: the first is the commit merged into, the second the one merged in. The
  // staging worktree is gone by now, but linked worktrees share one object store, so the project
  // can still read the commit.
  const auto first = git::git_stdout_trimmed(project, {"rev-parse", "--verify", merge + "^1"});
  if (!first) return fail(std::string("Fleet staged merge has no first parent."));
  const auto second = git::git_stdout_trimmed(project, {"rev-parse", "--verify", merge + "^2"});
  if (!second) return fail(std::string("Fleet staged merge has no second parent."));
  if (*first != integration_head || *second != source_head) {
    return fail(std::string("Fleet staged merge parents do not match the attested commits."));
  }
  return {};
}

}  // namespace staged_merge_detail

// The arguments are numbered, so their order is part of the format: source w, branch b, source
// HEAD s and integration HEAD i give w@s and b@i. Swapping the two heads would still compile and
// record the wrong commits.
std::string fleet_merge_message(std::string_view source, std::string_view integration_branch,
                                std::string_view source_head, std::string_view integration_head) {
  return fmt::format(
      "Merge {0} into {1}: Fleet worker integration\n"
      "\n"
      "Integrated automatically by the Quillarbor Fleet runner. The merge is\n"
      "computed in a disposable checkout and its parents are re-verified against\n"
      "the attested worker and integration commits below before the integration\n"
      "branch is advanced, so a conflict or failing hook can never dirty the\n"
      "shared workspace.\n"
      "\n"
      "Quillarbor-Fleet-Worker: {0}@{2}\n"
      "Quillarbor-Fleet-Integration: {1}@{3}\n"
      "Quillarbor-Merge: {0} -> {1}",
      source, integration_branch, source_head, integration_head);
}

Result<WorkerMergeResult, std::string> merge_worker_branch(const WorkerMergeRequest& request) {
  using namespace staged_merge_detail;
  const auto& project = request.project;
  const auto& integration = request.integration_workspace;
  const std::string& branch = request.integration_branch;
  QZ_TRY_VOID(verify_staging_source(project, branch, request.expected_integration_head, integration));
  QZ_TRY_VOID(verify_checkout_branch_and_clean(integration, branch, request.expected_integration_head));
  // Besides repeating the HEAD check, this yields the full SHA that the mint, the parent proof and
  // the fast-forward are all pinned to.
  QZ_TRY(const std::string integration_head, verify_checkout_head(integration, request.expected_integration_head));

  const std::string source(trim_white_space(request.source));
  if (source == branch) return fail(std::string("Fleet merge source branch equals the integration branch."));
  // Git could read a name with a leading dash as an option.
  if (source.empty() || source.starts_with('-')) return fail(std::string("Fleet merge source branch is invalid."));
  // The prefix gives git a complete ref name to judge: w1 passes, a..b is refused.
  if (!git::run_git_text(project, {"check-ref-format", "refs/heads/" + source}).success) {
    return fail(std::string("Fleet merge source branch name is invalid."));
  }
  QZ_TRY(const std::string source_head,
         resolve_full_commit_sha(project, request.expected_source_head, "Expected Fleet source HEAD"));
  QZ_TRY_VOID(prove_worker(request, source, source_head));

  auto staging = mint_integration_workspace(project, integration_head);
  if (!staging) return fail(fmt::format("Could not stage Fleet merge: {}", staging.error()));
  const std::string message = fleet_merge_message(request.source, branch, source_head, integration_head);
  auto merged = run_staged_merge(staging->path, message, source_head);
  // Runs whether or not the merge succeeded. Removal insists on the exact HEAD, which is the new
  // commit after a merge and still the integration HEAD after a conflict.
  auto cleaned = remove_integration_workspace(project, staging->branch, staging->path,
                                              merged ? *merged : integration_head, RemovalMode::kDiscard);
  if (!merged) {
    if (!cleaned) return fail(fmt::format("{}; staged workspace cleanup failed: {}", merged.error(), cleaned.error()));
    return fail(std::move(merged.error()));
  }
  // Stopping here leaves the integration branch where it was.
  if (!cleaned) return fail(fmt::format("Fleet staged merge cleanup failed before integration update: {}", cleaned.error()));
  const std::string& merge = *merged;
  // Equal heads mean that the source was already contained and no commit was made, so the parents
  // of that older commit prove nothing about this request.
  if (merge != integration_head) QZ_TRY_VOID(prove_merge_parents(project, merge, integration_head, source_head));

  FastForwardOutcome outcome;
  {
    // Taken only now because the staging removal above locks the same mutex itself. The proof is
    // repeated under it, since the merge took time in which the integration checkout could change.
    auto repository = git::lock_repository_mutex(project);
    QZ_TRY_VOID(verify_staging_source(project, branch, integration_head, integration));
    auto moved = fast_forward_checked_out_branch(integration, branch, integration_head, merge);
    if (!moved) return fail(fmt::format("Fleet integration fast-forward failed: {}", moved.error()));
    outcome = std::move(*moved);
  }
  WorkerMergeResult result{.previous_head = integration_head, .new_head = merge, .source_head = source_head};
  // Reported as a warning and not as a failure because the ref has already moved, and the caller
  // needs new_head to know where it stands.
  if (outcome.recovery) {
    result.checkout_warning = fmt::format(
        "FATAL_UNSAFE_FLEET_STAGE: the integration ref was updated, but its checkout is not ready for another wave: {}",
        *outcome.recovery);
  }
  return result;
}

Result<StagedApplyResult, std::string> apply_staged_head(const StagedApplyRequest& request) {
  const auto& project = request.project;
  QZ_TRY(const std::string target, resolve_full_commit_sha(project, request.expected_target_head, "Expected target HEAD"));
  QZ_TRY(const std::string staged, resolve_full_commit_sha(project, request.staged_head, "Fleet staged HEAD"));
  QZ_TRY_VOID(verify_staging_source(project, request.staged_branch, staged, request.staged_workspace));
  // Exit code 0 also covers target equal to staged, so applying a commit that is already there
  // passes. Any other code refuses, including one from a git error.
  if (!git::run_git_text(project, {"merge-base", "--is-ancestor", target, staged}).success) {
    return fail(std::string("Fleet staged HEAD is not a descendant of the attested destination."));
  }
  auto repository = git::lock_repository_mutex(project);
  // Waiting for the mutex may have taken a while, so the proof made before it is repeated.
  QZ_TRY_VOID(verify_staging_source(project, request.staged_branch, staged, request.staged_workspace));
  auto moved = fast_forward_checked_out_branch(project, request.target_branch, target, staged);
  if (!moved) return fail(git::fleet_apply_staged_run_error(moved.error()));
  // A success can still carry a checkout_warning, so callers must read it as well as
  // target_ref_confirmed. The staging workspace is left in place.
  return StagedApplyResult{.previous_head = target,
                           .new_head = staged,
                           .target_branch = request.target_branch,
                           .target_ref_confirmed = moved->ref_confirmed,
                           .checkout_warning = std::move(moved->recovery)};
}

}  // namespace qz::orchestration::fleet
