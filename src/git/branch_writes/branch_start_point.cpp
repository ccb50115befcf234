/*
 * Turns a branch picked by the user into a checked start point: the text is trimmed, its branch
 * part is validated, the full reference is built, and git resolves that reference to a commit id.
 * Failures come back as a ready GitOpError that callers can pass straight on. The error for a
 * selection that has gone stale is built here too, for callers that compare the resolved commit
 * with the reviewed one.
 */
#include "git/branch_writes/branch_start_point.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "git/branches/branch_name_checks.hpp"
#include "git/guards/write_guards.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

GitOpError branch_changed_after_selection(const std::string& name) {
  return build_git_failure(GitOpErrorKind::kStalePreview,
                           fmt::format("Branch \"{}\" changed after you selected it. Refresh branches and review it again.",
                                       name));
}

Result<BranchStartPoint, GitOpError> resolve_branch_start_point(const std::filesystem::path& folder,
                                                                const std::string& picked, bool remote) {
  const auto not_found = [](std::string message, std::string raw = {}) {
    return build_git_failure(GitOpErrorKind::kBranchNotFound, std::move(message), std::move(raw));
  };
  BranchStartPoint point;
  point.name = std::string(trim_white_space(picked));
  point.remote = remote;
  if (point.name.empty()) return fail(not_found("Choose a branch to continue."));
  if (remote) {
    // The first slash ends the remote's part, so "origin/feature/x" gives the local name
    // "feature/x".
    const auto slash = point.name.find('/');
    if (slash == std::string::npos) return fail(not_found("That remote branch name is incomplete."));
    point.local_name = point.name.substr(slash + 1);
    if (point.local_name.empty() || point.local_name == "HEAD") {
      return fail(not_found("Choose a remote branch, not the remote's default-branch pointer."));
    }
    if (auto invalid = validate_branch_name(folder, point.local_name)) return fail(std::move(*invalid));
    point.full_ref = "refs/remotes/" + point.name;
  } else {
    if (auto invalid = validate_branch_name(folder, point.name)) return fail(std::move(*invalid));
    point.local_name = point.name;
    point.full_ref = "refs/heads/" + point.name;
  }
  // The full reference keeps a tag of the same name from answering instead, and ^{commit} makes
  // git fail unless the reference leads to a commit.
  auto run = run_git_text(folder, {"rev-parse", "--verify", "--quiet", point.full_ref + "^{commit}"});
  if (!run.success || run.stdout_text.empty()) {
    return fail(not_found(fmt::format("Branch \"{}\" no longer exists. Refresh branches and try again.", point.name),
                          run.stderr_text));
  }
  point.commit = run.stdout_text;
  return point;
}

}  // namespace qz::git
