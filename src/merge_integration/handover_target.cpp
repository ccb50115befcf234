/*
 * Checks a handover target in a fixed order, HEAD, ancestry, then artifact, and the first failing
 * check decides the error kind. HEAD is resolved once and the later checks use that id instead of
 * the name, so a HEAD that moves meanwhile cannot mix two commits in one answer. On success the
 * verified ids and the validated path are returned together.
 */
#include "merge_integration/handover_target.hpp"

#include <fmt/format.h>

#include "git/handover/handover_artifact_reader.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::merge_integration {
namespace {

git::GitOpError git_failure(std::string message, const git::GitTextOutput& output) {
  return git::GitOpError{.kind = git::GitOpErrorKind::kUnknown, .message = std::move(message), .raw = output.stderr_text};
}

}  // namespace

Result<git::HandoverTargetVerification, git::GitOpError> verify_handover_target(const HandoverTargetRequest& request) {
  const std::filesystem::path worktree(request.worktree_path);
  // A worktree whose branch has no commit yet also fails here, because HEAD then names no commit.
  const auto head = git::run_git_text(worktree, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
  if (!head.success || head.stdout_text.empty()) {
    return fail(git_failure("Couldn't read the handover target HEAD.", head));
  }
  // The ids are compared as text, so the caller must pass the full id; an abbreviation of the same
  // commit is reported as changed.
  if (head.stdout_text != request.expected_head) {
    return fail(git::GitOpError{
        .kind = git::GitOpErrorKind::kStalePreview,
        .message = fmt::format("The handover target HEAD changed: expected {}, found {}.", request.expected_head,
                               head.stdout_text),
        .raw = head.stdout_text});
  }
  const auto contains = git::run_git_text(
      worktree, {"merge-base", "--is-ancestor", "--end-of-options", request.required_ancestor, head.stdout_text});
  // A missing exit code differs from both 0 and 1, so a git run that did not finish lands here and
  // not in the "does not contain" refusal.
  if (contains.exit_code != 0 && contains.exit_code != 1) {
    return fail(git_failure("Couldn't test the handover target ancestry.", contains));
  }
  if (contains.exit_code == 1) {
    return fail(git::GitOpError{
        .kind = git::GitOpErrorKind::kUnmergedBranch,
        .message = fmt::format("The handover target does not contain the required commit {}.", request.required_ancestor),
        .raw = ""});
  }
  // The path is validated before it takes part in a blob lookup, and only the returned form is
  // used from here on.
  QZ_TRY(const std::string path, git::validate_handover_artifact_path(request.artifact_relative_path));
  const std::string mismatch = "The handover target's artifact differs from the artifact commit.";
  QZ_TRY(const std::string artifact_blob,
         git::resolve_handover_blob_id(worktree, request.artifact_commit_sha, path, git::GitOpErrorKind::kStalePreview,
                                       mismatch));
  QZ_TRY(const std::string head_blob, git::resolve_handover_blob_id(worktree, head.stdout_text, path,
                                                                    git::GitOpErrorKind::kStalePreview, mismatch));
  // Git derives a blob id from the content, so equal ids prove equal bytes without reading either
  // version.
  if (artifact_blob != head_blob) {
    return fail(git::GitOpError{.kind = git::GitOpErrorKind::kStalePreview, .message = mismatch,
                                .raw = fmt::format("{} != {}", artifact_blob, head_blob)});
  }
  return git::HandoverTargetVerification{.head_sha = head.stdout_text,
                                         .required_ancestor = request.required_ancestor,
                                         .artifact_commit_sha = request.artifact_commit_sha,
                                         .artifact_relative_path = path,
                                         .artifact_blob_sha = artifact_blob};
}

}  // namespace qz::merge_integration
