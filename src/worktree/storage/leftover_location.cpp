/*
 * Decides whether a path can take a new worktree, and clears it when only an empty managed
 * directory is in the way. The inspection runs its checks in a fixed order, each returning early,
 * so a path reaches the removal only after passing them all. The last function turns the resulting
 * state into success or a git error for the caller.
 */
#include "worktree/storage/leftover_location.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace leftover_location_detail {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether the directory has any entry besides "." and "..". A listing that
// cannot be opened is an error; an entry that cannot be read counts as one.
Result<bool, IoError> directory_has_entries(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(IoError::from_errno(errno));
  // From here the stream owns the descriptor, and closedir closes both. Only when fdopendir fails
  // does the descriptor still need its own close.
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
  if (!listing) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail(IoError::from_errno(error));
  }
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) return errno != 0;  // a read failure counts as content
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
}

}  // namespace leftover_location_detail

std::string_view leftover_state_name(LeftoverLocationState state) {
  switch (state) {
    case LeftoverLocationState::kMissing: return "Missing";
    case LeftoverLocationState::kRemovedEmpty: return "RemovedEmpty";
    case LeftoverLocationState::kPreservedOccupied: return "PreservedOccupied";
    case LeftoverLocationState::kPreservedLiveWorktree: return "PreservedLiveWorktree";
    case LeftoverLocationState::kPreservedOutsideManagedRoot: return "PreservedOutsideManagedRoot";
  }
  return "Unknown";
}

// Named by exclusion, so a state added later blocks the location until it is listed here.
bool is_preserved(LeftoverLocationState state) {
  return state != LeftoverLocationState::kMissing && state != LeftoverLocationState::kRemovedEmpty;
}

Result<LeftoverLocationState, IoError> inspect_leftover_location(const std::filesystem::path& location) {
  struct stat info {};
  // lstat makes a dangling link count as an occupant; stat would report ENOENT and the path would
  // look free.
  if (::lstat(location.c_str(), &info) != 0) {
    if (errno == ENOENT) return LeftoverLocationState::kMissing;
    return fail(IoError::from_errno(errno));
  }
  if (!S_ISDIR(info.st_mode)) return LeftoverLocationState::kPreservedOccupied;
  if (!git::is_within_managed_worktree_roots(location)) return LeftoverLocationState::kPreservedOutsideManagedRoot;
  // git also answers for a folder deeper inside a checkout, so an empty subfolder of a linked
  // worktree is kept as well.
  if (git::git_stdout_trimmed(location, {"rev-parse", "--is-inside-work-tree"}) == "true" &&
      is_linked_worktree(location)) {
    return LeftoverLocationState::kPreservedLiveWorktree;
  }
  QZ_TRY(bool occupied, leftover_location_detail::directory_has_entries(location));
  if (occupied) return LeftoverLocationState::kPreservedOccupied;
  // rmdir refuses a directory with content, so an entry created after the listing above leads to
  // an error, not to its loss.
  if (::rmdir(location.c_str()) != 0) return fail(IoError::from_errno(errno));
  return LeftoverLocationState::kRemovedEmpty;
}

Result<void, git::GitOpError> ensure_worktree_location_free(const std::filesystem::path& location) {
  auto state = inspect_leftover_location(location);
  if (!state) {
    return fail(git::GitOpError{.kind = git::GitOpErrorKind::kUnknown,
                                .message = "Couldn't safely inspect a leftover workspace directory. Nothing was deleted.",
                                .raw = state.error().display()});
  }
  if (is_preserved(*state)) {
    return fail(git::GitOpError{
        .kind = git::GitOpErrorKind::kDirtyTree,
        .message = "The isolated workspace location already exists. Quillarbor kept it unchanged.",
        .raw = fmt::format("Preserved {} ({})", location.string(), leftover_state_name(*state))});
  }
  return {};
}

}  // namespace qz::worktree
