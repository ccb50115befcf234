/*
 * Creates and deletes index.lock together with a note about it: the note is written before the
 * lock exists and cleared once the lock is gone. A move hands over path and note as a pair, so one
 * guard at a time is responsible for the file. A separate helper adds the path of a leftover lock
 * to the error text of an interrupted git run.
 */
#include "git/index/index_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "git/lock_notes/git_lock_notes.hpp"
#include "git/paths/checkout_git_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {

Result<IndexLockGuard, IndexLockError> IndexLockGuard::acquire(const std::filesystem::path& index_path) {
  std::filesystem::path lock_path = index_path;
  // Appends to the file name, so "index" becomes "index.lock"; `/=` would name a child instead.
  lock_path += ".lock";
  // The core writes nothing into its index lock: empty is how it left it.
  auto note = note_git_lock(lock_path, "");
  // With the note first, a process killed between the two steps leaves a note without a lock, not
  // a lock nobody noted.
  if (!note.has_value()) return fail(IndexLockError{false, std::move(lock_path), std::move(note).error()});
  auto created = fs::open_no_follow(lock_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!created.has_value()) {
    // The lock was not created here, so the note must not go on claiming it.
    clear_git_lock_note(*note);
    const bool held = created.error().os_code() == EEXIST;
    return fail(IndexLockError{held, std::move(lock_path), created.error().io.display()});
  }
  return IndexLockGuard(std::move(lock_path), std::move(*note));
}

IndexLockGuard& IndexLockGuard::operator=(IndexLockGuard&& other) noexcept {
  if (this != &other) {
    // Deletes the lock this guard holds before its path is overwritten; otherwise that file would
    // stay behind.
    release();
    lock_path_ = std::exchange(other.lock_path_, std::nullopt);
    note_ = std::exchange(other.note_, std::nullopt);
  }
  return *this;
}

void IndexLockGuard::release() {
  if (!lock_path_) return;
  // A lock that is already gone counts as deleted. If the deletion fails, the note stays, because
  // the lock it describes is still there.
  if (::unlink(lock_path_->c_str()) != 0 && errno != ENOENT) {
    const IoError error = IoError::from_errno(errno);
    QZ_LOG_WARN("quillarbor_lib::commands::git_changes", "[git-changes] couldn't remove index lock {}: {}",
                lock_path_->string(), error.display());
  } else {
    clear_git_lock_note(note_);
  }
  lock_path_.reset();
  note_.reset();
}

std::string with_leftover_index_lock(const std::filesystem::path& folder, const GitTextOutput& run) {
  // -1: a signal ended git.
  if (run.exit_code && *run.exit_code != -1) return run.stderr_text;
  auto index = locate_checkout_git_file(folder, "index");
  if (!index.has_value()) return run.stderr_text;
  const std::string lock = index->string() + ".lock";
  struct stat info {};
  // lstat also finds a dangling link of that name, which would block an exclusive create just the
  // same.
  if (::lstat(lock.c_str(), &info) != 0) return run.stderr_text;
  return run.stderr_text + "\nleft behind: " + lock;
}

}  // namespace qz::git
