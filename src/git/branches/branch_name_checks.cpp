/*
 * Turns two branch problems into GitOpError values: a name that cannot be used, and a switch that
 * git refused. Validation may run git, while classification works only on the text and paths it is
 * given.
 */
#include "git/branches/branch_name_checks.hpp"

#include "git/runner/git_wrappers.hpp"

namespace qz::git {

std::optional<GitOpError> validate_branch_name(const std::filesystem::path& folder, const std::string& name) {
  if (name.starts_with('-')) {
    return GitOpError{GitOpErrorKind::kInvalidName, "Branch names cannot start with a dash.",
                      "leading-dash branch name rejected before invoking git"};
  }
  // The prefix makes a full ref, since git refuses a one-level name such as "main" here. It also
  // hides a leading dash from git, hence the separate test above.
  auto checked = run_git_text(folder, {"check-ref-format", "refs/heads/" + name});
  if (checked.success) return std::nullopt;
  return GitOpError{GitOpErrorKind::kInvalidName, "That branch name is not valid.", std::move(checked.stderr_text)};
}

GitOpError classify_branch_switch_failure(const std::string& branch, const std::string& failure,
                                          const std::vector<std::string>& blocking_files,
                                          const std::string& restore_failures) {
  const auto mentions = [&failure](std::string_view fragment) { return failure.find(fragment) != std::string::npos; };
  GitOpError error{.kind = GitOpErrorKind::kUnknown,
                   .message = {},
                   .raw = restore_failures.empty() ? failure : failure + "\n" + restore_failures,
                   .files = blocking_files};
  const std::string quoted = "\"" + branch + "\"";
  // Tested first, so a branch held by another worktree is reported as such even when blocking
  // files are listed too.
  if (mentions("already checked out") || mentions("already used by worktree")) {
    error.kind = GitOpErrorKind::kBranchInUse;
    error.message = quoted +
                    " is already checked out in another workspace \u2014 a branch can only be checked out in one "
                    "place at a time.";
    return error;
  }
  // Either sign is enough: a listed path counts even when the failure text matches neither phrase.
  if (!blocking_files.empty() || mentions("would be overwritten by checkout") ||
      mentions("would be overwritten by merge")) {
    error.kind = GitOpErrorKind::kDirtyTree;
  } else if (mentions("invalid reference") || mentions("unknown")) {
    error.kind = GitOpErrorKind::kBranchNotFound;
  } else {
    error.kind = GitOpErrorKind::kUnknown;
  }
  // The three remaining kinds share this wording; only restore_failures changes its ending, and
  // git's own text stays in raw.
  error.message = "Couldn't switch to " + quoted +
                  (restore_failures.empty()
                       ? ". Your current checkout was kept."
                       : ", and Git could not fully restore the prior working state. Review Git before continuing.");
  return error;
}

}  // namespace qz::git
