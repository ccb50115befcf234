#include "lifecycle/clean_shutdown.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz::lifecycle {

std::filesystem::path clean_shutdown_marker_path(const std::string& database_path) {
  return std::filesystem::path(database_path + ".clean");
}

StartupFlags read_clean_shutdown_marker(const std::string& database_path) {
  StartupFlags flags;
  flags.marker_path = clean_shutdown_marker_path(database_path);
  struct stat info {};
  if (::stat(flags.marker_path.c_str(), &info) == 0) {
    ::unlink(flags.marker_path.c_str());
    flags.was_clean_shutdown = true;
  }
  return flags;
}

Result<void, IoError> write_clean_shutdown_marker(const std::filesystem::path& marker_path) {
  int fd = ::open(marker_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(IoError::from_errno(errno));
  const char content = '1';
  for (;;) {
    ssize_t written = ::write(fd, &content, 1);
    if (written == 1) break;
    if (written < 0 && errno == EINTR) continue;
    int error = written < 0 ? errno : EIO;
    ::close(fd);
    return fail(IoError::from_errno(error));
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(IoError::from_errno(errno));
  return {};
}

}  // namespace qz::lifecycle
