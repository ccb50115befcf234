/*
 * Removes a directory tree only while it is still the directory that was identified earlier. A
 * caller first takes the device and inode numbers with cleanup_root_identity and later hands them
 * to remove_tree_with_identity, which compares them before emptying the folder and again before
 * removing it. Between those points the work goes through open descriptors and single names, not
 * full paths, so a path replaced meanwhile does not redirect the deletion. A failure part way
 * leaves the entries already removed gone.
 */
#include "worktree/removal/directory_identity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io_error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::worktree {

namespace directory_identity_detail {

std::string errno_text() { return IoError::from_errno(errno).display(); }

// O_NOFOLLOW refuses a link as the last component and O_DIRECTORY anything that is not a folder.
// O_CLOEXEC keeps the descriptor from programs started meanwhile.
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Empties the directory open at `dir_fd` (on `device`), depth first.
Result<void, std::string> remove_contents(int dir_fd, dev_t device, const std::filesystem::path& shown) {
  // The directory stream takes over the descriptor it is given and closes it in closedir, while
  // dir_fd belongs to the caller and is still needed for the removals below; hence the duplicate.
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return fail(fmt::format("Could not list {}: {}", shown.string(), errno_text()));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing_fd));
  if (!dir) {
    // The text is taken before close, which may change errno.
    const std::string error = errno_text();
    ::close(listing_fd);
    return fail(fmt::format("Could not list {}: {}", shown.string(), error));
  }
  // Names first, then removal: unlinking while reading a directory stream
  // may skip entries.
  // Each name with the type the listing gave it: a file the listing calls
  // neither a folder nor unknown is unlinked without a stat of its own.
  std::vector<std::pair<std::string, unsigned char>> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared again after each entry because storing the name may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name, entry->d_type);
    errno = 0;
  }
  if (errno != 0) return fail(fmt::format("Could not list {}: {}", shown.string(), errno_text()));
  for (const auto& [name, type] : names) {
    if (type != DT_DIR && type != DT_UNKNOWN) {
      // An entry that is already gone counts as removed.
      if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      // Replaced by a folder since the listing: looked at as one below.
      if (errno != EISDIR) return fail(fmt::format("Could not remove {}: {}", (shown / name).string(), errno_text()));
    }
    struct stat info {};
    // Links are not followed, so a link to a folder is seen as a link and unlinked below, leaving
    // its target alone.
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(fmt::format("Could not inspect {}: {}", (shown / name).string(), errno_text()));
    }
    if (S_ISDIR(info.st_mode)) {
      // The device is the root's, passed down unchanged. A folder with another device number
      // belongs to another file system, whose content must not be deleted with the checkout.
      if (info.st_dev != device) return fail(fmt::format("Refusing to cross into a mount point: {}", (shown / name).string()));
      fs::UniqueFd child(::openat(dir_fd, name.c_str(), kDirectoryOpenFlags));
      if (!child) return fail(fmt::format("Could not open {}: {}", (shown / name).string(), errno_text()));
      struct stat opened {};
      // The name could have been given to another folder between fstatat and openat. Equal device
      // and inode numbers show that the opened folder is the one whose device was checked.
      if (::fstat(child.get(), &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
        return fail(fmt::format("Directory changed while it was being removed: {}", (shown / name).string()));
      }
      // The child's descriptor and this level's listing stream stay open during the recursion, so
      // a tree needs about two descriptors for each level of depth.
      QZ_TRY_VOID(remove_contents(child.get(), device, shown / name));
      // Works on an empty folder only: a file created there after the listing makes this fail
      // instead of being deleted.
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        return fail(fmt::format("Could not remove {}: {}", (shown / name).string(), errno_text()));
      }
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return fail(fmt::format("Could not remove {}: {}", (shown / name).string(), errno_text()));
    }
  }
  return {};
}

}  // namespace directory_identity_detail

Result<CleanupRootIdentity, std::string> cleanup_root_identity(const std::filesystem::path& path) {
  namespace detail = directory_identity_detail;
  const std::string shown = path.string();
  struct stat info {};
  // lstat describes a link itself, so a link to a folder is refused here and not resolved.
  if (::lstat(path.c_str(), &info) != 0) {
    return fail(fmt::format("Could not inspect cleanup root {}: {}", shown, detail::errno_text()));
  }
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("Cleanup root is not a regular directory: {}", shown));
  fs::UniqueFd fd(::open(path.c_str(), detail::kDirectoryOpenFlags));
  if (!fd) return fail(fmt::format("Could not safely open cleanup root {}: {}", shown, detail::errno_text()));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    return fail(fmt::format("Could not read cleanup-root identity {}: {}", shown, detail::errno_text()));
  }
  if (!S_ISDIR(opened.st_mode)) {
    return fail(fmt::format("Cleanup root resolved to a reparse point or non-directory: {}", shown));
  }
  // The numbers come from the opened folder, not from the earlier lstat, so they describe a folder
  // that was really opened.
  return CleanupRootIdentity{.device = opened.st_dev, .inode = opened.st_ino};
}

Result<void, std::string> remove_tree_with_identity(const std::filesystem::path& root,
                                                    const CleanupRootIdentity& expected) {
  namespace detail = directory_identity_detail;
  const auto parent_path = root.parent_path();
  const auto name = root.filename();
  // The root must split into a parent and a name: "/w/a" gives "/w" and "a". A bare "a" has no
  // parent, and "/w/a/" has an empty name; both are refused.
  if (parent_path.empty() || name.empty() || name == "." || name == "..") {
    return fail(fmt::format("Refusing to remove {}", root.string()));
  }
  fs::UniqueFd parent(::open(parent_path.c_str(), detail::kDirectoryOpenFlags));
  if (!parent) return fail(fmt::format("Could not open {}: {}", parent_path.string(), detail::errno_text()));
  fs::UniqueFd dir(::openat(parent.get(), name.c_str(), detail::kDirectoryOpenFlags));
  if (!dir) return fail(fmt::format("Could not open {}: {}", root.string(), detail::errno_text()));
  struct stat opened {};
  // Compared on the open descriptor before the first removal, so a different folder at this path
  // loses nothing.
  if (::fstat(dir.get(), &opened) != 0 || CleanupRootIdentity{opened.st_dev, opened.st_ino} != expected) {
    return fail(fmt::format("Cleanup root identity changed: {}", root.string()));
  }
  QZ_TRY_VOID(detail::remove_contents(dir.get(), expected.device, root));
  struct stat entry {};
  // The name is looked up again because emptying took time and another folder may have taken it.
  // `dir` is still open, which keeps its inode number from being reused, so equal numbers do mean
  // the same folder.
  if (::fstatat(parent.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      CleanupRootIdentity{entry.st_dev, entry.st_ino} != expected) {
    return fail(fmt::format("Cleanup root identity changed: {}", root.string()));
  }
  if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    return fail(fmt::format("Could not remove {}: {}", root.string(), detail::errno_text()));
  }
  return {};
}

}  // namespace qz::worktree
