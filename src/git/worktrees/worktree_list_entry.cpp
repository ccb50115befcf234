/*
 * Closes one parsed worktree record by moving it into the list and clearing it for the next, and
 * builds the error for an edited file that could not be saved.
 */
#include "git/worktrees/worktree_list_entry.hpp"

#include <string_view>
#include <utility>

namespace qz::git {

void flush_worktree_entry(std::vector<WorktreeListEntry>& entries, PendingWorktreeEntry& pending,
                          const ManagedPathCheck& is_managed) {
  if (pending.path) {
    WorktreeListEntry entry;
    entry.path = std::move(*pending.path);
    entry.head = std::move(pending.head);
    if (pending.branch) {
      std::string_view branch = *pending.branch;
      constexpr std::string_view kHeads = "refs/heads/";
      // "refs/heads/feature/x" becomes "feature/x"; a ref outside that prefix stays whole.
      if (branch.starts_with(kHeads)) branch.remove_prefix(kHeads.size());
      entry.branch = std::string(branch);
    }
    entry.locked = pending.locked;
    entry.prunable = pending.prunable;
    // Calling an empty std::function throws, so without a check the entry counts as not managed.
    entry.managed = is_managed && is_managed(entry.path);
    entries.push_back(std::move(entry));
  }
  // A moved-from optional still holds a value, so without this reset the old path would look
  // pending and the flags would carry over to the next entry.
  pending = PendingWorktreeEntry{};
}

GitOpError conflict_save_error(std::string failure_display) {
  return GitOpError{GitOpErrorKind::kUnknown, "Couldn't save the edited file.", std::move(failure_display), {}};
}

}  // namespace qz::git
