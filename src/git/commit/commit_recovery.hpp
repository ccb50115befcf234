#pragma once
// Undoing a commit that must not stand: moving the branch back with a
// compare-and-swap that refuses when anybody moved it after the commit,
// putting the index snapshot back without ever truncating the live index,
// and telling the user what was and was not recovered. Blocking.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/index/index_snapshot.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// Sets `head_ref` (or "HEAD" when HEAD was detached before the commit and
// still is) back to `head` only while it holds `new_head`, or deletes it
// under the same guard when the commit was the repository's first. Failure
// texts: "Git reported a successful commit, but its new commit SHA could not
// be read; no ref was moved.", "HEAD changed from detached to symbolic during
// the commit; no ref was moved.", git's error, or "Git refused to restore {}
// with an exact-SHA guard.".
Result<void, std::string> roll_back_commit_ref(const std::filesystem::path& folder,
                                               const std::optional<std::string>& head_ref,
                                               const std::optional<std::string>& head,
                                               const std::optional<std::string>& new_head);

// Puts the snapshot's bytes back, dated as the snapshot, under git's own
// index.lock (written beside the index and renamed over it), or removes the
// index when there was none.
// A held index.lock (a git process still running, or one that was stopped
// and left it behind) is not written past: an index that still holds the
// snapshot's bytes needs nothing, any other is named in the failure:
// "Couldn't restore the Git index: {lock} already exists ...".
Result<void, std::string> restore_git_index(const IndexSnapshot& snapshot);

// The stalePreview answer to a commit whose tree is not the reviewed index
// tree: one of four messages by the two recovery outcomes, and a four-line
// raw text ("reviewed index tree: …\ncommitted tree: …\nref rollback: …\n
// index restore: …").
[[nodiscard]] GitOpError report_hook_staged_files(const std::string& expected_index_tree,
                                                  const std::optional<std::string>& committed_tree,
                                                  const Result<void, std::string>& ref_rollback,
                                                  const Result<void, std::string>& index_restore);

}  // namespace qz::git
