#pragma once
// Publishing a privately prepared index as the live one, with
// compare-and-swap checks against every other writer, then verifying it
// and, when the caller's checks fail, rolling it back only when nobody
// changed it since.
//
// publish_prepared_index takes git's `index.lock` and keeps it inside the
// returned IndexPublication: from publication through verification and any
// rollback the lock is held without a break; dropping the publication
// deletes it. The caller holds the repository reservation throughout.
// Blocking (file system, git on private copies).
//
//   QZ_TRY(IndexPublication published, publish_prepared_index(snapshot, prepared));
//   auto tree = verify_published_index(published, repo);
//   if (!tree.has_value()) return fail(roll_back_published_index(published, kind, message, tree.error()));

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/index/index_lock.hpp"
#include "git/index/index_snapshot.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// A new index built in a private file from a snapshot.
struct PreparedIndex {
  std::string bytes;
  std::string base_tree;      // tree id of the snapshot's index
  std::string prepared_tree;  // tree id of `bytes`
};

struct IndexPublication {
  std::filesystem::path index_path;
  std::string published_bytes;
  std::string prepared_tree;
  IndexLockGuard lock;
  std::optional<std::string> previous_bytes;  // the snapshot; absent when there was no index
  std::optional<fs::FileTime> previous_modified;  // the snapshot's time
};

// Takes the lock, checks that the live index still equals the snapshot and
// replaces it with the prepared bytes, dated as the snapshot: their entries
// carry the snapshot's stat data (or none), which only the snapshot's time
// vouches for. Failures leave the live index as it was: the lock exists
// already (stalePreview "Git is already updating the staged-file selection.
// Wait for it to finish, then refresh Git.", the foreign lock left alone),
// the lock cannot be created, the index cannot be read, it differs from the
// snapshot (stalePreview), or the replacement fails; in the last three the
// lock is deleted again.
Result<IndexPublication, GitOpError> publish_prepared_index(const IndexSnapshot& snapshot,
                                                            const PreparedIndex& prepared);

// The tree id of the published index, computed from a private copy, with
// the live index checked to hold exactly the published bytes before and
// after. Failure texts: the read error, "The live Git index no longer
// matches the index produced by this hunk action.", "The live Git index
// changed during hunk verification.", the copy's creation or write error,
// git's text.
Result<std::string, std::string> verify_published_index(const IndexPublication& publication,
                                                        const std::filesystem::path& repo);

// Restores the previous index (its bytes and its time) only when the live
// one still holds the published bytes, and says which of three things
// happened: restored (the caller's own kind, message and raw), a newer index
// kept (stalePreview "... preserved the newer staged-file selection ..."),
// or no safe restore possible (unknown "... couldn't safely restore ...").
// Always a failure; the lock stays held.
[[nodiscard]] GitOpError roll_back_published_index(const IndexPublication& publication, GitOpErrorKind kind,
                                                   std::string message, std::string raw);

}  // namespace qz::git
