/*
 * Puts text on a pipe descriptor in two ways: one attempt that reports plain success or failure,
 * and a loop that goes on until every byte is out. The single attempt counts on
 * prepare_pipe_for_sender_writes having succeeded on that pipe, since without O_NONBLOCK a full
 * pipe would block the sending thread.
 */
#include "agents/claude_code/stdin_pipe_writes.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/pipe_signal_block.hpp"

namespace qz::agents::claude_code {

bool prepare_pipe_for_sender_writes(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool write_line_from_sender(int fd, std::string_view line) {
  // POSIX writes up to PIPE_BUF bytes to a pipe whole or not at all, so false never leaves half a
  // line behind.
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

Result<void, IoError> write_line_waiting(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(IoError::from_errno(errno));
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, -1) < 0 && errno != EINTR) return fail(IoError::from_errno(errno));
  }
  return {};
}

}  // namespace qz::agents::claude_code
