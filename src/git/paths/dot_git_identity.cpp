/*
 * Reduces a checkout's .git entry to a stamp that can be compared with one taken earlier.
 */
#include "git/paths/dot_git_identity.hpp"

#include <sys/stat.h>

namespace qz::git {

fs::FileStamp git_entry_stamp(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return fs::FileStamp{.device = info.st_dev, .inode = info.st_ino};
  return fs::FileStamp::of(info);
}

std::optional<fs::FileStamp> dot_git_identity(const std::filesystem::path& checkout) {
  struct stat info {};
  // Any lstat failure gives nothing, not only a missing entry.
  if (::lstat((checkout / ".git").c_str(), &info) != 0) return std::nullopt;
  return git_entry_stamp(info);
}

}  // namespace qz::git
