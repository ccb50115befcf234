/*
 * Reads a whole regular file into a string through one descriptor, and turns each failure into a
 * plain message text.
 */
#include "git/expert/git_dir_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/io_error.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {

Result<std::string, std::string> read_regular_file_without_blocking(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_valid()) return fail(IoError::from_errno(errno).display());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(IoError::from_errno(errno).display());
  // The type is asked of the opened descriptor, not of the path, so replacing the file after the
  // open cannot change which file is read.
  if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
  auto content = fs::read_all(file.get());
  if (!content.has_value()) return fail(content.error().display());
  return std::move(*content);
}

}  // namespace qz::git
