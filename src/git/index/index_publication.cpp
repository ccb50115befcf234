/*
 * Swaps a prepared index in for the live one, checks the outcome and can put the earlier index
 * back. Publishing locks, compares and replaces; the IndexPublication it returns carries the lock,
 * the published bytes and the earlier bytes and time that the other two functions work from. Both
 * of those compare the whole live file with the published bytes to notice another writer.
 * Verification returns the tree id it computed and leaves comparing it with prepared_tree to the
 * caller.
 */
#include "git/index/index_publication.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/write_all.hpp"
#include "git/index/exclusive_temp_file.hpp"
#include "git/index/index_replacement.hpp"
#include "git/index/index_tree.hpp"

namespace qz::git {
namespace index_publication_detail {

// Used when rollback cannot read the live index, or fails to delete or replace it.
constexpr std::string_view kCannotRestore =
    "The hunk action failed, and Git couldn't safely restore the previous staged-file selection. Review staged "
    "changes before continuing.";

GitOpError index_failure(GitOpErrorKind kind, std::string_view message, std::string raw) {
  return GitOpError{kind, std::string(message), std::move(raw)};
}

// An absent index never matches, not even when `bytes` is empty.
bool holds_bytes(const std::optional<std::string>& live, const std::string& bytes) {
  return live.has_value() && *live == bytes;
}

}  // namespace index_publication_detail

Result<IndexPublication, GitOpError> publish_prepared_index(const IndexSnapshot& snapshot,
                                                            const PreparedIndex& prepared) {
  using namespace index_publication_detail;
  // The lock comes before the live index is read, so a git process that honours it cannot write
  // between the comparison and the replacement.
  auto lock = IndexLockGuard::acquire(snapshot.index_path);
  if (!lock.has_value()) {
    const IndexLockError& error = lock.error();
    // A lock held by someone else goes away when they finish, so this is reported as a stale
    // preview; other creation failures are reported as unknown.
    if (error.already_held) {
      return fail(index_failure(
          GitOpErrorKind::kStalePreview,
          "Git is already updating the staged-file selection. Wait for it to finish, then refresh Git.",
          fmt::format("Git index lock already exists at {}", error.lock_path.string())));
    }
    return fail(index_failure(GitOpErrorKind::kUnknown, "Quillarbor couldn't lock the staged-file selection safely.",
                              fmt::format("Couldn't create {}: {}", error.lock_path.string(), error.text)));
  }
  // From here every early return drops the guard, which deletes our lock.
  auto live = read_live_index(snapshot.index_path);
  if (!live.has_value()) {
    return fail(index_failure(GitOpErrorKind::kUnknown,
                              "Quillarbor couldn't verify the staged-file selection before updating it.",
                              std::move(live).error()));
  }
  // Compares whole contents, so a change that keeps the size and time is noticed too. Two absent
  // indexes are equal; if the snapshot had none and a `git add` has created one since, they
  // differ.
  if (*live != snapshot.bytes) {
    return fail(index_failure(GitOpErrorKind::kStalePreview,
                              "The staged-file selection changed while this hunk was being prepared. Refresh Git and "
                              "try again.",
                              "captured Git index bytes no longer match the live index"));
  }
  if (auto replaced = replace_index_atomically(snapshot.index_path, prepared.bytes, snapshot.modified);
      !replaced.has_value()) {
    return fail(index_failure(GitOpErrorKind::kUnknown,
                              "Quillarbor couldn't publish the prepared staged-file selection.",
                              std::move(replaced).error()));
  }
  // Moving the guard into the result keeps index.lock on disk after this return. The local guard
  // is left empty, so its destructor deletes nothing.
  return IndexPublication{snapshot.index_path, prepared.bytes, prepared.prepared_tree, std::move(*lock),
                          snapshot.bytes, snapshot.modified};
}

Result<std::string, std::string> verify_published_index(const IndexPublication& publication,
                                                        const std::filesystem::path& repo) {
  using namespace index_publication_detail;
  QZ_TRY(std::optional<std::string> before, read_live_index(publication.index_path));
  // Checked before any git work, so no tree is computed for an index that somebody has already
  // replaced.
  if (!holds_bytes(before, publication.published_bytes)) {
    return fail(std::string("The live Git index no longer matches the index produced by this hunk action."));
  }
  if (!publication.index_path.has_parent_path()) {
    return fail(std::string("The Git index path has no parent directory."));
  }
  // The copy is filled from published_bytes, not from the live file, so its content is what the
  // checks compare against. It also has a lock name of its own, which lets git lock it while the
  // publication holds the live index.lock.
  auto copy = create_exclusive_temp_file(publication.index_path.parent_path(), "quillarbor-hunk-verification-");
  if (!copy.has_value()) {
    return fail(fmt::format("Couldn't create a verification Git index: {}", copy.error().io.display()));
  }
  const RemoveOnExit remove_copy(copy->path);
  if (auto written = write_all(copy->fd.get(), publication.published_bytes); !written.has_value()) {
    return fail(fmt::format("Couldn't write the verification Git index: {}", written.error().display()));
  }
  copy->fd.reset();
  QZ_TRY(std::string tree, write_tree_from_index_file(repo, copy->path));
  // Reads the live file a second time because a writer that ignores index.lock could have replaced
  // it while git was computing the tree.
  QZ_TRY(std::optional<std::string> after, read_live_index(publication.index_path));
  if (!holds_bytes(after, publication.published_bytes)) {
    return fail(std::string("The live Git index changed during hunk verification."));
  }
  return tree;
}

// `kind` and `message` are used only when the earlier index is back in place. The other outcomes
// bring their own kind and message, and put `raw` first in their detail text, so the cause that
// led to the rollback is not lost.
GitOpError roll_back_published_index(const IndexPublication& publication, GitOpErrorKind kind, std::string message,
                                     std::string raw) {
  using namespace index_publication_detail;
  auto live = read_live_index(publication.index_path);
  // Without a reading there is no telling whose index is live, so nothing is written.
  if (!live.has_value()) {
    return index_failure(GitOpErrorKind::kUnknown, kCannotRestore, fmt::format("{}\n{}", raw, live.error()));
  }
  // An index deleted since the publication fails this test as well, so the earlier one is not put
  // back over the deletion.
  if (!holds_bytes(*live, publication.published_bytes)) {
    // Another writer replaced our index after the publication: its work is
    // newer than both ours and the snapshot, so it stays.
    return index_failure(GitOpErrorKind::kStalePreview,
                         "The repository changed while the hunk was being verified. Quillarbor preserved the newer "
                         "staged-file selection; refresh Git before continuing.",
                         fmt::format("{}\nThe live Git index no longer matched the index produced by this hunk action.",
                                     raw));
  }
  // Absent earlier bytes mean there was no index before the publication, so restoring means
  // deleting the file; writing an empty one would not bring that state back. A file that is
  // already gone counts as restored.
  if (!publication.previous_bytes.has_value()) {
    if (::unlink(publication.index_path.c_str()) != 0 && errno != ENOENT) {
      const IoError error = IoError::from_errno(errno);
      return index_failure(
          GitOpErrorKind::kUnknown, kCannotRestore,
          fmt::format("{}\nCouldn't remove the Quillarbor-produced Git index: {}", raw, error.display()));
    }
  } else if (auto restored = replace_index_atomically(publication.index_path, *publication.previous_bytes,
                                                      publication.previous_modified);
             !restored.has_value()) {
    return index_failure(GitOpErrorKind::kUnknown, kCannotRestore, fmt::format("{}\n{}", raw, restored.error()));
  }
  // Reached only once the earlier state is back, so the caller can word `message` for an unchanged
  // selection.
  return GitOpError{kind, std::move(message), std::move(raw)};
}

}  // namespace qz::git
