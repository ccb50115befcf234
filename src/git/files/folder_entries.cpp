/*
 * Opens folders as descriptors and lists their entries with a kind for each. A caller gets a
 * descriptor from open_folder or open_child_folder and passes it to list_folder, which reads
 * through a duplicate so the caller's own stays open. The kind comes from the directory record
 * where the file system supplies it, and otherwise from a metadata lookup that does not follow
 * links.
 */
#include "git/files/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace qz::git {
namespace folder_entries_detail {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

FolderEntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return FolderEntryKind::kFolder;
  if (S_ISLNK(mode)) return FolderEntryKind::kLink;
  return FolderEntryKind::kOther;
}

FolderEntryKind kind_of_entry(int folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR:
      return FolderEntryKind::kFolder;
    case DT_LNK:
      return FolderEntryKind::kLink;
    // Some file systems do not fill in the type, so this case leaves the switch and asks fstatat.
    case DT_UNKNOWN:
      break;
    default:
      return FolderEntryKind::kOther;
  }
  struct stat info {};
  if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return FolderEntryKind::kUnknown;
  return kind_of_mode(info.st_mode);
}

}  // namespace folder_entries_detail

Result<fs::UniqueFd, IoError> open_folder(const std::filesystem::path& path, bool follow_link) {
  // O_DIRECTORY makes the open itself fail on anything but a folder, so no separate check can go
  // stale.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  fs::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fail(IoError::from_errno(errno));
  return fd;
}

Result<fs::UniqueFd, IoError> open_child_folder(int parent, const std::string& name) {
  fs::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(IoError::from_errno(errno));
  return fd;
}

Result<FolderListing, IoError> list_folder(int folder) {
  using namespace folder_entries_detail;
  // fdopendir takes the descriptor it is given: hand it a copy.
  fs::UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!copy) return fail(IoError::from_errno(errno));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy.get()));
  // On this failure copy still owns the descriptor and closes it. After success the DIR owns it,
  // so copy must let go or it would be closed twice. The duplicate shares its read position with
  // folder, hence the rewind, which lets the same folder be listed again.
  if (!dir) return fail(IoError::from_errno(errno));
  (void)copy.release();
  ::rewinddir(dir.get());

  FolderListing listing;
  while (true) {
    // readdir returns null both at the end and on an error; clearing errno before each call is
    // what tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) listing.read_error = IoError::from_errno(errno);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    listing.entries.push_back({std::string(name), kind_of_entry(::dirfd(dir.get()), *entry)});
  }
  return listing;
}

}  // namespace qz::git
