#pragma once
// The worktrees git has registered for a repository
// (`git worktree list --porcelain`). Blocking: call from the blocking pool.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "git/worktrees/worktree_list_entry.hpp"

namespace qz::git {

// Entries in git's order, the first one (the main worktree) with `is_main`.
// Lines end at LF (a CR before it dropped, trailing white space removed); a
// blank line or a new "worktree " line closes an entry; "locked" and
// "prunable" lines set their flags with or without a reason; unknown lines
// ("bare", "detached") are ignored.
[[nodiscard]] std::vector<WorktreeListEntry> parse_worktree_porcelain(std::string_view text,
                                                                      const ManagedPathCheck& is_managed);

// Never fails: empty outside a work tree or when git fails. `managed` is
// is_within_managed_worktree_roots of each path.
[[nodiscard]] std::vector<WorktreeListEntry> read_worktree_list(const std::filesystem::path& folder);

}  // namespace qz::git

// The worktree entry the interface receives: the listed worktree without
// its prunable flag.
template <>
struct qz::json::RecordTraits<qz::git::WorktreeListEntry> {
  using R = git::WorktreeListEntry;
  static constexpr std::string_view name = "WorktreeEntry";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("branch", &R::branch), field("headSha", &R::head),
                      field("isMain", &R::is_main), field("locked", &R::locked), field("managed", &R::managed));
};
