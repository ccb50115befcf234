#include "agents/rpc/stdin_writer_task.hpp"

#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <optional>
#include <string>

#include "agents/rpc/stdin_pipe_writes.hpp"
#include "platform/process/pipe_signal_block.hpp"

namespace qz::agents {

namespace stdin_writer_detail {

using Stream = boost::asio::posix::stream_descriptor;

// What one write without waiting did: the bytes written, or the errno.
struct WriteStep {
  std::size_t written = 0;
  int error = 0;
};

WriteStep write_without_waiting(int fd, std::string_view bytes) {
  process::PipeSignalBlock blocked;
  for (;;) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) return {static_cast<std::size_t>(written), 0};
    if (errno != EINTR) return {0, errno};
  }
}

// All of `line`, waiting for room on the stream.
boost::asio::awaitable<std::optional<IoError>> write_whole(Stream& stream, std::string_view line) {
  while (!line.empty()) {
    const WriteStep step = write_without_waiting(stream.native_handle(), line);
    if (step.error == 0) {
      line.remove_prefix(step.written);
      continue;
    }
    if (step.error != EAGAIN && step.error != EWOULDBLOCK) co_return IoError::from_errno(step.error);
    boost::system::error_code error;
    auto token = boost::asio::redirect_error(boost::asio::use_awaitable, error);
    co_await stream.async_wait(Stream::wait_write, token);
    if (error) co_return IoError::custom(error.message());
  }
  co_return std::nullopt;
}

}  // namespace stdin_writer_detail

boost::asio::awaitable<void> write_stdin_lines(fs::UniqueFd stdin_fd, StdinLineReceiver lines,
                                               StdinWriterHooks hooks) {
  using namespace stdin_writer_detail;
  const bool pipe = prepare_pipe_for_sender_writes(stdin_fd.get());
  Stream stream(co_await boost::asio::this_coro::executor);
  boost::system::error_code error;
  stream.assign(stdin_fd.get(), error);
  if (!error) {
    (void)stdin_fd.release();  // the stream owns it now
    stream.non_blocking(true, error);
  }
  if (error) {
    if (hooks.on_failure) hooks.on_failure(IoError::custom(error.message()));
  } else {
    if (pipe && hooks.direct_writes) {
      // The descriptor outlives every direct write: they only happen while
      // this task waits in receive_async(), and it is closed after that.
      lines.allow_direct_writes(
          [fd = stream.native_handle()](std::string_view line) { return write_line_from_sender(fd, line); });
    }
    while (auto line = co_await lines.receive_async()) {
      if (hooks.before_write) hooks.before_write(*line);
      // A pipe has no user-space buffer: a complete write is also flushed.
      if (auto failed = co_await write_whole(stream, *line)) {
        if (hooks.on_failure) hooks.on_failure(*failed);
        break;
      }
    }
  }
  stream.close(error);
  // Dropping the receiver closes the queue for every sender.
  { auto closing = std::move(lines); }
}

}  // namespace qz::agents
