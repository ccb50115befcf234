/*
 * Looks up the checkout git has registered on the given branch and takes it through checks in a
 * fixed order: a row that names it, then a process that may still write in it, then the automatic
 * removal. The first check that objects ends the call with the checkout's path and the matching
 * outcome.
 */
#include "worktree/gc/killed_start_worktree.hpp"

#include <system_error>

#include "worktree/receipts/workspace_receipts.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/removal_entry_points.hpp"

namespace qz::worktree {

KilledStartWorktree settle_killed_start_worktree(const std::vector<storage::PersistedSession>& rows,
                                                 const std::filesystem::path& project, std::string_view branch,
                                                 std::optional<std::string_view> ignored_row) {
  using Outcome = KilledStartWorktree::Outcome;
  // Git's registry of the project's worktrees went with its folder.
  std::error_code missing;
  if (!std::filesystem::is_directory(project, missing)) return {};
  auto registry = list_worktree_registry(project);
  if (!registry.has_value()) return {.outcome = Outcome::kUnlisted, .error = registry.error()};
  for (const auto& entry : *registry) {
    if (entry.branch != branch) continue;
    KilledStartWorktree settled{.checkout = entry.path};
    for (const auto& row : rows) {
      // With no ignored_row the id comparison holds for each row, since a string never equals an
      // empty optional, so no row is passed over. Paths are compared by their registry keys on
      // both sides, not by raw text.
      if (row.id != ignored_row && row.worktree_path &&
          registry_path_key(*row.worktree_path) == registry_path_key(entry.path)) {
        settled.outcome = Outcome::kNamed;
        settled.named_by = row.id;
        return settled;
      }
    }
    if (auto proven = prove_workspace_writers_absent(entry.path); !proven) {
      settled.outcome = Outcome::kWritersNotProven;
      settled.error = proven.error().display();
      return settled;
    }
    switch (const auto removal = remove_worktree_automatic(project, entry.path, std::nullopt)) {
      case WorktreeSweepOutcome::kRemoved:
        settled.outcome = Outcome::kRemoved;
        return settled;
      // Gone meanwhile, or not a checkout of ours to remove.
      case WorktreeSweepOutcome::kSkipped:
      // The outcome stays kNone although the checkout's path is already filled in, so a caller
      // must not read a non-empty path as something kept.
      case WorktreeSweepOutcome::kShared:
        return settled;
      case WorktreeSweepOutcome::kKeptDirty:
      case WorktreeSweepOutcome::kKeptDebris:
      case WorktreeSweepOutcome::kKeptUnmerged:
        settled.outcome = Outcome::kKept;
        settled.kept = removal;
        return settled;
    }
  }
  return {};
}

}  // namespace qz::worktree
