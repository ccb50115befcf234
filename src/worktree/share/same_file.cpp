/*
 * Compares what two paths resolve to rather than how they are spelled, so two hard links to one
 * inode count as the same file too.
 */
#include "worktree/share/same_file.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace qz::worktree {

Result<bool, IoError> is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat left {};
  if (::stat(a.c_str(), &left) != 0) return fail(IoError::from_errno(errno));
  struct stat right {};
  if (::stat(b.c_str(), &right) != 0) return fail(IoError::from_errno(errno));
  return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

}  // namespace qz::worktree
