#include "worktree/lock/lifecycle_lock_file.hpp"

#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/sync/guarded.hpp"
#include "git/guards/worktree_lifecycle_lock.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace lifecycle_lock_file_detail {

constexpr std::string_view kLockFailure = "Could not lock worktree lifecycle: ";

sync::Guarded<std::optional<KeptLifecycleLockFile>>& kept_slot() {
  static auto* slot = new sync::Guarded<std::optional<KeptLifecycleLockFile>>();  // never destroyed
  return *slot;
}

// The idle kept descriptor when it was opened for `path`. One kept for
// another path belongs to an earlier environment and is closed here, outside
// the slot's lock.
std::optional<KeptLifecycleLockFile> take_idle(const std::filesystem::path& path) {
  std::optional<KeptLifecycleLockFile> idle = std::exchange(*kept_slot().lock(), std::nullopt);
  if (idle && idle->path != path) idle.reset();
  return idle;
}

// Whether the file at `path` is still the one `kept` has open: the lock
// means nothing to other instances once the name leads elsewhere.
bool still_at_path(const KeptLifecycleLockFile& kept) {
  struct stat info {};
  return ::lstat(kept.path.c_str(), &info) == 0 && info.st_dev == kept.device && info.st_ino == kept.inode;
}

std::optional<KeptLifecycleLockFile> lock_idle(std::optional<KeptLifecycleLockFile> idle) {
  if (!idle) return std::nullopt;
  if (!git::lock_worktree_lifecycle_file(idle->file.get()).has_value()) return std::nullopt;
  if (still_at_path(*idle)) return idle;
  ::flock(idle->file.get(), LOCK_UN);
  return std::nullopt;
}

Result<KeptLifecycleLockFile, std::string> open_and_lock(const std::filesystem::path& path) {
  if (auto folder = ensure_owned_private_folder(path.parent_path(), "worktree lifecycle lock folder"); !folder) {
    return fail(fmt::format("{}{}", kLockFailure, folder.error()));
  }
  auto file = git::open_worktree_lifecycle_lock_file(path);
  if (!file) return fail(fmt::format("{}{}", kLockFailure, file.error().display()));
  KeptLifecycleLockFile kept{path, std::move(*file)};
  struct stat info {};
  if (::fstat(kept.file.get(), &info) == 0) {
    kept.device = info.st_dev;
    kept.inode = info.st_ino;
  }
  return kept;
}

}  // namespace lifecycle_lock_file_detail

LifecycleLockFile::~LifecycleLockFile() {
  if (!kept_) return;
  ::flock(kept_->file.get(), LOCK_UN);
  // Kept unless another one went back first; a second one is closed here,
  // outside the slot's lock.
  auto returned = std::move(kept_);
  {
    auto slot = lifecycle_lock_file_detail::kept_slot().lock();
    if (!*slot) std::swap(*slot, returned);
  }
}

Result<LifecycleLockFile, std::string> lock_lifecycle_lock_file() {
  using namespace lifecycle_lock_file_detail;
  const auto path = git::worktree_lifecycle_lock_path();
  if (!path) return fail(fmt::format("{}there is no home folder for the lock file", kLockFailure));
  if (auto kept = lock_idle(take_idle(*path))) return LifecycleLockFile(std::move(*kept));
  QZ_TRY(auto opened, open_and_lock(*path));
  return LifecycleLockFile(std::move(opened));
}

}  // namespace qz::worktree
