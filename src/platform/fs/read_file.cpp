/*
 * Collects a descriptor's bytes in chunks of up to 64 KiB until read reports the end; read_file
 * opens the path and adds the step and the path to errors from that loop.
 */
#include "platform/fs/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/unique_fd.hpp"

namespace qz::fs {

Result<std::string, IoError> read_all(int fd, std::size_t max_bytes) {
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    if (count == 0) return content;
    // Checked before appending, so content never grows past the limit: with max_bytes 10, chunks
    // of 8 and 2 pass, 8 and 3 fail.
    if (content.size() + static_cast<std::size_t>(count) > max_bytes) return fail(IoError::from_errno(EFBIG));
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

Result<std::string, FileError> read_file(const std::filesystem::path& path, ReadOptions options) {
  int flags = O_RDONLY | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fail(file_error_from_errno("cannot open", path, errno));
  auto content = read_all(fd.get(), options.max_bytes);
  if (!content.has_value()) return fail(FileError{"cannot read", path, content.error()});
  return std::move(*content);
}

}  // namespace qz::fs
