#include "git/paths/dot_git_identity.hpp"

#include <sys/stat.h>

namespace qz::git {

std::optional<DotGitIdentity> dot_git_identity(const std::filesystem::path& checkout) {
  struct stat info {};
  if (::lstat((checkout / ".git").c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return DotGitIdentity{.device = info.st_dev, .inode = info.st_ino};
  return DotGitIdentity{.device = info.st_dev,
                        .inode = info.st_ino,
                        .change_seconds = info.st_ctim.tv_sec,
                        .change_nanoseconds = info.st_ctim.tv_nsec};
}

}  // namespace qz::git
