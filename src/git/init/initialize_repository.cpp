/*
 * Creates a repository in a folder unless git already sees a work tree there, and reports the
 * current branch either way. The lifecycle lock comes first and its result stays in scope until
 * the return, so the check and the `git init` run under one reservation.
 */
#include "git/init/initialize_repository.hpp"

#include "git/guards/worktree_lifecycle_lock.hpp"
#include "git/guards/write_guards.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

Result<GitOpResult, GitOpError> initialize_repository(const std::filesystem::path& folder) {
  auto reservation = lock_worktree_lifecycle(folder);
  if (!reservation.has_value()) {
    return fail(unknown_git_failure("Couldn't safely reserve this folder for Git initialization.",
                                    std::move(reservation).error()));
  }
  // Runs only when called, so after `git init` it reads the new HEAD. A symbolic ref names the
  // branch even before the first commit exists.
  const auto branch = [&] { return git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"}); };
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) == "true") {
    return GitOpResult{.message = "This folder is already a Git repository.",
                       .undo = std::nullopt,
                       .new_sha = git_stdout_trimmed(folder, {"rev-parse", "HEAD"}),
                       .branch = branch()};
  }
  auto initialized = run_git_text(folder, {"init"});
  if (!initialized.success) return fail(unknown_git_failure("Couldn't initialize Git in this folder.", initialized.stderr_text));
  return GitOpResult{.message = "Git repository initialized. Review the files before creating the first commit.",
                     .undo = std::nullopt,
                     .new_sha = std::nullopt,
                     .branch = branch()};
}

}  // namespace qz::git
