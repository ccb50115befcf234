/*
 * Deletes a tree depth first through open folder descriptors, so each entry is named relative to
 * its already opened parent.
 */
#include "scaffold/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace qz::scaffold {

bool remove_entry_at(int dir_fd, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0;
  // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the check above.
  const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child < 0) return false;
  DIR* listing = ::fdopendir(child);
  if (listing == nullptr) {
    ::close(child);
    return false;
  }
  // Names are collected first, since deleting during readdir can disturb the listing.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  bool removed = true;
  // The call stands left of &&, so an earlier failure does not stop the remaining entries.
  for (const std::string& entry_name : names) removed = remove_entry_at(::dirfd(listing), entry_name) && removed;
  ::closedir(listing);
  return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

}  // namespace qz::scaffold
