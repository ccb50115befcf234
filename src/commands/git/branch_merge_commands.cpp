/*
 * Merges a reviewed branch, checks whether a branch is integrated, and deletes an integrated one.
 * Each command packs its strings into a request or query, builds a closure that owns what it
 * needs, and awaits a frame that runs it. The merge and the check use the guarded frame; the
 * deletion uses the admitted frame, which can also test a supervised run's receipt. The constants
 * supply the texts for a failed lock or a stopped task.
 */
#include "commands/git/branch_merge_commands.hpp"

#include <memory>
#include <utility>

#include "commands/git/admitted_git_frame.hpp"
#include "commands/git/guarded_git_frame.hpp"
#include "commands/git/session_branch_ownership.hpp"
#include "git/guards/write_guards.hpp"
#include "git/merge/reviewed_merge.hpp"

namespace qz::commands {
namespace branch_merge_commands_detail {

using git::GitOpError;
using git::GitOpErrorKind;

// Carries a receipt label, unlike the read-only texts below, because a merge writes to the
// checkout.
constexpr GuardedGitTexts kMergeTexts{
    .lock_failure = "Couldn't lock the checkout for this merge. Nothing was changed.",
    .task_failure = "The branch-merge task stopped before returning a result.",
    .receipt_label = "ordinary branch merge",
};

// Reads only: no supervised-integration question.
constexpr GuardedGitTexts kVerifyIntegrationTexts{
    .lock_failure = "Couldn't lock the repository while verifying branch integration.",
    .task_failure = "The integration verification task stopped before returning a result.",
    .receipt_label = nullptr,
};

// The boundary text is the answer when a capability names a live run but the test in
// delete_integrated_branch_guarded says no.
constexpr AdmittedGitTexts kIntegratedDeleteTexts{
    .lock_failure = "Couldn't lock the repository for exact feature-branch cleanup.",
    .task_failure = "The exact feature-branch cleanup task stopped before returning a result.",
    .operation = "feature-branch cleanup",
    .boundary = "The receipt is not in verified post-session cleanup for this exact source tip.",
};

}  // namespace branch_merge_commands_detail

boost::asio::awaitable<Result<git::GitOpResult, git::GitOpError>> merge_branch_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string source,
    std::optional<std::string> expected_target, std::optional<std::string> expected_source_sha,
    std::optional<std::string> expected_target_sha, std::optional<std::string> message) {
  using namespace branch_merge_commands_detail;
  // An expectation the caller leaves out stays an empty optional, so git::merge_reviewed_branch
  // can tell it from a given value.
  git::ReviewedMergeRequest request{.source = std::move(source),
                                    .expected_target = std::move(expected_target),
                                    .expected_source_sha = std::move(expected_source_sha),
                                    .expected_target_sha = std::move(expected_target_sha),
                                    .message = std::move(message)};
  // The project path is copied, since the frame needs it too. The return type is spelled out
  // because the ownership refusal leaves the closure early with an error, while the normal path
  // returns the merge's own Result.
  auto body = [database = &gate.get().database(), project_path,
               request = std::move(request)]() -> Result<git::GitOpResult, GitOpError> {
    // Outside the repository mutex, which the merge takes itself.
    QZ_TRY_VOID(refuse_session_owned_branch(*database, project_path, request.source));
    return git::merge_reviewed_branch(project_path, request);
  };
  co_return co_await run_guarded_git_write(gate.get(), kMergeTexts, project_path, std::move(body));
}

boost::asio::awaitable<Result<git::BranchIntegrationStatus, git::GitOpError>> verify_branch_integration(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string source_branch,
    std::string expected_source_tip, std::string base_branch) {
  using namespace branch_merge_commands_detail;
  // All three values are required here, unlike the optional expectations of the merge.
  git::BranchIntegrationQuery query{.source_branch = std::move(source_branch),
                                    .expected_source_tip = std::move(expected_source_tip),
                                    .base_branch = std::move(base_branch)};
  auto body = [project_path, query = std::move(query)] { return git::check_branch_integration(project_path, query); };
  co_return co_await run_guarded_git_write(gate.get(), kVerifyIntegrationTexts, project_path, std::move(body));
}

// Without a capability that yields a live run, the frame skips the boundary test and goes straight
// to the deletion. With one, both must agree before the body runs.
boost::asio::awaitable<Result<git::BranchIntegrationStatus, git::GitOpError>> delete_integrated_branch_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate,
    std::optional<merge_integration::MergeIntegrationMutationCapability> capability, std::string project_path,
    std::string source_branch, std::string expected_source_tip, std::string base_branch) {
  using namespace branch_merge_commands_detail;
  // The boundary below copies this query and the body then moves it, so the boundary has to be
  // built first; reversed, it would compare against moved-from strings.
  git::BranchIntegrationQuery query{.source_branch = std::move(source_branch),
                                    .expected_source_tip = std::move(expected_source_tip),
                                    .base_branch = std::move(base_branch)};
  // A run authorizes the clean-up only from its verified post-session
  // clean-up of exactly this source tip, branch and base.
  IntegrationBoundary boundary = [project_path, query](const merge_integration::MergeIntegrationReceipt& run,
                                                       const merge_integration::MergeIntegrationMutationCapability& held) {
    // Each condition must hold. A run in phase "cleanup" with integration_verified true but
    // session_closed still false is refused. The tip, base and phase come from the run's receipt,
    // the project path and source branch from the capability. Comparison is exact, so a shortened
    // commit id does not match the full one.
    return run.phase == "cleanup" && run.integration_verified && run.session_closed &&
           run.integrated_source_tip == query.expected_source_tip && run.base_branch == query.base_branch &&
           held.project_path == project_path && held.source_branch == query.source_branch;
  };
  auto body = [project_path, query = std::move(query)] {
    return git::delete_integrated_branch_exact(project_path, query);
  };
  // The project path is passed as a copy; the boundary and the body already hold their own.
  co_return co_await run_admitted_git_write(gate.get(), kIntegratedDeleteTexts, std::move(capability), project_path,
                                            std::move(boundary), std::move(body));
}

}  // namespace qz::commands
