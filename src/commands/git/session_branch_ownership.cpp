/*
 * Looks for a session that holds the given branch in the same repository and refuses the merge if
 * it finds one. Repositories are matched by their git common directory, which linked worktrees
 * share, and branches by the recorded name or the one checked out now. If the project or the
 * session list can't be read, the answer is a refusal, because ownership is then unknown.
 */
#include "commands/git/session_branch_ownership.hpp"

#include <fmt/format.h>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/guards/write_guards.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_location.hpp"
#include "settings/narrow_readers.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::commands {

Result<void, git::GitOpError> refuse_session_owned_branch(storage::Database& database,
                                                          const std::filesystem::path& project_path,
                                                          const std::string& source_branch) {
  // Only a switch read as off skips the check; an unreadable one checks.
  if (settings::read_supervised_git_integration_switch().is_off()) return {};
  constexpr const char* kUnverified =
      "Couldn't verify whether a Quillarbor session owns this branch. Nothing was changed.";
  // Resolved once up front, as each session below is compared with it.
  auto project_common = git::resolve_git_common_dir(project_path);
  if (!project_common.has_value()) return fail(git::unknown_git_failure(kUnverified, project_common.error()));
  auto rows = storage::list_session_rows(database);
  if (!rows.has_value()) return fail(git::unknown_git_failure(kUnverified, rows.error().display()));
  for (const auto& row : *rows) {
    // Finished or failed sessions, and those not working in a worktree of their own, don't reserve
    // a branch.
    if (row.status == "closed" || row.status == "errored" || row.isolation != "worktree") continue;
    if (!row.worktree_path || trim_white_space(*row.worktree_path).empty()) continue;
    // A worktree directory may be gone while its session is still recorded; the session's project
    // path then identifies the repository, so the recorded branch still counts.
    auto common = git::resolve_git_common_dir(*row.worktree_path);
    if (!common.has_value()) common = git::resolve_git_common_dir(row.project_path);
    if (!common.has_value() || *common != *project_common) continue;
    // On a detached HEAD symbolic-ref prints no branch name, which leaves the recorded branch to
    // decide.
    const auto live = git::git_stdout_trimmed(*row.worktree_path, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    // Either name is enough. If a session recorded "feat-a" and its worktree has since switched to
    // "feat-b", both branches are refused.
    if (row.branch != source_branch && live != source_branch) continue;
    return fail(git::build_git_failure(
        git::GitOpErrorKind::kBranchMismatch,
        fmt::format("Branch \"{}\" belongs to a Quillarbor session. Open its Commit & Merge or Merge action instead.",
                    source_branch),
        fmt::format("session {} owns worktree {}; persisted branch {}; live branch {}", row.id, *row.worktree_path,
                    debug_optional(row.branch), debug_optional(live))));
  }
  return {};
}

}  // namespace qz::commands
