#pragma once
// How an asynchronous holder of the worktree lifecycle lock holds the lock
// file "worktree-lifecycle.lock": either a descriptor of its own, closed on
// release, or the process's kept descriptor, unlocked on release and kept
// open for the next holder.
//
// Every holder still takes and lets go of the exclusive flock itself, so
// other instances and the synchronous form (which opens a description of its
// own) are shut out for exactly as long as before; keeping the descriptor
// open only saves the folder checks, the open and the close that each
// acquisition used to make. At most one descriptor is kept: a holder that
// finds none idle (another holder has it) opens one of its own, and the two
// exclude each other through the flock as any two descriptions do. Before a
// kept descriptor is used again its file is checked to still be the one at
// the lock path (a replaced or removed file is opened afresh), and a change
// of the lock path (QUILLARBOR_HOME, HOME) opens the new file.
//
// Lock order: the slot of the kept descriptor is a leaf (blocking, one move
// in or out, never held across a system call).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::worktree {

// The kept descriptor, with the identity of the file it had open.
struct KeptLifecycleLockFile {
  std::filesystem::path path;
  ::qz::fs::UniqueFd file;
  dev_t device = 0;
  ino_t inode = 0;
};

class LifecycleLockFile {
 public:
  // A descriptor of the holder's own (an opener's), closed on release.
  LifecycleLockFile(::qz::fs::UniqueFd file) : own_(std::move(file)) {}  // NOLINT(google-explicit-constructor)
  explicit LifecycleLockFile(KeptLifecycleLockFile kept) : kept_(std::move(kept)) {}
  LifecycleLockFile(LifecycleLockFile&& other) noexcept
      : own_(std::move(other.own_)), kept_(std::exchange(other.kept_, std::nullopt)) {}
  LifecycleLockFile& operator=(LifecycleLockFile&&) = delete;
  LifecycleLockFile(const LifecycleLockFile&) = delete;
  LifecycleLockFile& operator=(const LifecycleLockFile&) = delete;
  // Unlocks a kept descriptor and hands it back to the slot; closes an own one.
  ~LifecycleLockFile();

 private:
  ::qz::fs::UniqueFd own_;
  std::optional<KeptLifecycleLockFile> kept_;
};

// The default opener's work: makes the lock folder private (0700, ours) and
// opens the file when no kept descriptor of the current lock path is idle,
// then waits for the flock (every 25 ms) without a time limit. Fails with
// "Could not lock worktree lifecycle: {error}". Blocking.
Result<LifecycleLockFile, std::string> lock_lifecycle_lock_file();

}  // namespace qz::worktree
