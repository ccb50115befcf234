#include "agents/rpc/stdin_pipe_writes.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/pipe_signal_block.hpp"

namespace qz::agents {

bool prepare_pipe_for_sender_writes(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool write_line_from_sender(int fd, std::string_view line) {
  if (line.size() > PIPE_BUF) return false;
  // The sender's thread may be any thread: a reader that went away must be an
  // EPIPE here, not a signal.
  process::PipeSignalBlock blocked;
  for (;;) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    return written == static_cast<ssize_t>(line.size());
  }
}

}  // namespace qz::agents
