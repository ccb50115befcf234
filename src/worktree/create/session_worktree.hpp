#pragma once
// The whole worktree step of a new session: a fresh isolated worktree, or
// the earlier session's worktree reattached (re-added when only its branch
// survived), a fresh one when reattaching fails and the request allows it,
// or the project checkout itself when the project cannot be isolated and the
// request allows that.
//
// Session creation holds the worktree lifecycle lock around the call (it
// keeps its guard for the whole step); a reattach also holds the
// repository's in-process mutex. A checkout whose files this step wrote is
// checked out through the repository's own filters and its index is left
// for the caller to settle (git/index/filtered_write_settle.hpp), after the
// lock. Blocking: run on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/worktrees/worktree_list_entry.hpp"
#include "worktree/create/isolated_worktree.hpp"

namespace qz::worktree {

struct SessionWorktreeRequest {
  std::filesystem::path project;
  std::string branch;  // for a fresh worktree
  std::optional<std::string> reattach_path = std::nullopt;
  std::string reattach_branch = {};
  std::optional<std::string> start_revision = std::nullopt;
  ReviewedSource expected = {};
  bool strict = false;  // a handover: the exact earlier workspace or nothing
  bool require_review = false;
  bool allow_shared_fallback = false;
};

struct PreparedSessionWorktree {
  git::WorktreeListEntry worktree;
  std::optional<std::string> base_tree;  // "git rev-parse --verify HEAD^{tree}" in it
  bool reattached = false;
  bool recreated = false;
  // The step wrote the checkout's files (a fresh worktree, or one added
  // again): its index is to be settled before the session starts.
  bool index_to_settle = false;
  // What a freshly made worktree already knows (isolated_worktree.hpp): the
  // opened project inside it when the containment check passed, and the
  // project's ignored-files listing. Absent after a reattach.
  std::optional<std::filesystem::path> contained_workspace = std::nullopt;
  std::optional<IgnoredListing> ignored_listing = std::nullopt;
};
struct SharedWorkspaceFallback {};
struct SessionWorktreeFailed {
  std::string message;
};
using SessionWorktreeOutcome = std::variant<PreparedSessionWorktree, SharedWorkspaceFallback, SessionWorktreeFailed>;

[[nodiscard]] SessionWorktreeOutcome prepare_session_worktree(const SessionWorktreeRequest& request);

// Continues in an earlier worktree: a live, registered, unlocked checkout on
// the branch is taken as it is; a missing checkout whose branch survives is
// added again at the same path (a failed re-add is rolled back, the branch
// left at its tip); `added_again`, when given, tells which.
Result<git::WorktreeListEntry, git::GitOpError> reattach_session_worktree(const std::filesystem::path& project,
                                                                          const std::filesystem::path& reattach_path,
                                                                          const std::string& reattach_branch,
                                                                          bool* added_again = nullptr);

// The message a failing command returns: "lowDiskSpace:" and
// "worktreeAddRollbackIncomplete:" messages unchanged; else the message, " —
// " and the trimmed raw text when there is one.
[[nodiscard]] std::string git_op_error_text(const git::GitOpError& error);

// Nothing when the reattached entry is exactly the requested worktree on
// the requested branch; otherwise why not.
[[nodiscard]] std::optional<std::string> verify_strict_handover_worktree(const std::filesystem::path& requested_path,
                                                                         const std::string& requested_branch,
                                                                         const git::WorktreeListEntry& entry);

}  // namespace qz::worktree
