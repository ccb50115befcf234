#pragma once
// Parsing helpers of `git worktree list --porcelain` and of the conflict
// editor: closing one listed entry, and the structured error of a failed save
// of a hand-edited conflicted file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git/records/git_op_error.hpp"

namespace qz::git {

// One registered worktree of a repository, in the order git lists them.
struct WorktreeListEntry {
  std::string path;
  std::optional<std::string> branch;  // without a leading "refs/heads/"
  std::optional<std::string> head;
  bool is_main = false;  // the first entry of the listing only
  bool locked = false;
  bool managed = false;  // inside the managed worktree area
  bool prunable = false;
  friend bool operator==(const WorktreeListEntry&, const WorktreeListEntry&) = default;
};

// What the parser has collected for the entry it is reading.
struct PendingWorktreeEntry {
  std::optional<std::string> path;
  std::optional<std::string> head;
  std::optional<std::string> branch;
  bool locked = false;
  bool prunable = false;
};

using ManagedPathCheck = std::function<bool(const std::filesystem::path&)>;

// Called at every blank line, when a "worktree " line arrives while an entry
// is pending, and once at the end: appends the pending entry when it has a
// path (its `managed` decided by `is_managed`), then clears every pending
// value. The parser sets `is_main` on the first entry after the whole output.
void flush_worktree_entry(std::vector<WorktreeListEntry>& entries, PendingWorktreeEntry& pending,
                          const ManagedPathCheck& is_managed);

// A failed write of a conflicted file's edited content, as the conflict
// resolution command answers: kind unknown, "Couldn't save the edited file.",
// the failure's text as raw, no files.
[[nodiscard]] GitOpError conflict_save_error(std::string failure_display);

}  // namespace qz::git
