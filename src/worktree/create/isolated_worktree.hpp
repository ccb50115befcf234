#pragma once
// Creating a session's isolated worktree: a linked worktree on a new branch
// below a managed root, made only after the project is checked (committed,
// usable branch name, free location, enough disk) and, in the reviewed form,
// only while the project still matches what the user reviewed. A failure
// after git created anything is rolled back exactly, or reported with the
// "worktreeAddRollbackIncomplete:" message. On success the worktree carries
// its cleanup-safety proof and the project's shared dependencies. Until the
// proof is published the checkout keeps git's lock of an add in progress, so
// a process killed in between leaves an unfinished add
// (removal/unfinished_add.hpp), never an unlocked checkout without a proof.
//
// Holds no lock of its own: session creation holds the worktree lifecycle
// lock around it. The files are written through the repository's own
// filters and the new index settled after them
// (git/index/filtered_write_settle.hpp), except in the session form, whose
// caller settles it once the lock is released: nothing else reads the new
// checkout before its session starts. Blocking (git, file system): run on
// the blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/worktrees/worktree_list_entry.hpp"
#include "worktree/share/env_files.hpp"

namespace qz::worktree {

// Marks every failure that asks the user for a fresh review of the project.
inline constexpr std::string_view kWorktreeSourceStale = "WORKTREE_SOURCE_STALE";

// What `inspect_worktree_source_changes` reported when the user reviewed the
// project. Valid when all three are present and not blank; absent when all
// three are absent; anything else is an incomplete review.
struct ReviewedSource {
  std::optional<std::string> head_sha;
  std::optional<std::string> source_snapshot_sha;
  std::optional<std::string> source_state_sha;
};

struct ReviewedWorktreeRequest {
  std::filesystem::path project;
  std::string branch;  // trimmed before use
  std::optional<std::string> start_revision = std::nullopt;
  bool require_review = false;
  ReviewedSource expected = {};
  // Where the free-space admission measures (session creation: the project).
  std::filesystem::path admission_path = {};
};

// A session's new worktree and what making it learned on the way, so that
// the session's start does not ask git again.
struct CreatedSessionWorktree {
  git::WorktreeListEntry entry;  // path, trimmed branch, HEAD, managed
  // "git rev-parse --verify HEAD^{tree}" in the new worktree.
  std::optional<std::string> base_tree = std::nullopt;
  // The opened project's folder inside the worktree, when the containment
  // check passed (git/worktrees/checkout_containment).
  std::optional<std::filesystem::path> contained_workspace = std::nullopt;
  // The project's ignored files its environment files were shared from.
  IgnoredListing ignored_listing = {};
};

// The worktree entry of the new worktree (path, trimmed branch, HEAD,
// managed), or the GitOpError whose message the interface shows.
Result<git::WorktreeListEntry, git::GitOpError> create_reviewed_isolated_worktree(
    const ReviewedWorktreeRequest& request);
// The same for a new session, with what its start needs besides the entry;
// the new index is left for the caller to settle.
Result<CreatedSessionWorktree, git::GitOpError> create_session_isolated_worktree(
    const ReviewedWorktreeRequest& request);

// The same steps without the review checks and the free-space admission
// (Team-lead start-up, fleet workers).
Result<git::WorktreeListEntry, git::GitOpError> create_isolated_worktree(
    const std::filesystem::path& project, const std::string& branch,
    const std::optional<std::string>& start_revision);

// "Some(\"value\")" or "None": how expected and found values are shown in
// the raw text of a stale-source failure.
[[nodiscard]] std::string optional_debug(const std::optional<std::string>& value);

}  // namespace qz::worktree
