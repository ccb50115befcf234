#pragma once
// AsyncLineReader: the agents' line reader for a task of the runtime. It
// reads a pipe asynchronously (the descriptor is made non-blocking and owned
// from then on), so a session's output costs no thread of its own: the task
// is suspended while the pipe is empty and runs on its strand when bytes
// arrive.
//
//   AsyncLineReader reader(executor, std::move(fd), stdout_line_rules());
//   while (co_await reader.read()) {
//     while (auto line = reader.next_line()) take(*line);
//     hand_on_what_this_read_gave();
//   }
//
// Each read() takes in what one read of the pipe gave (up to 64 KiB), so the
// lines it completed can cross to the next stage together; while the caller
// handles them nothing more is read, and the agent's output waits in the
// pipe. Each read completes through the task's loop, so other tasks run
// between the reads of a long run of output.
// Lines are split as LineBuffer splits them. Not thread-safe: one task reads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "agents/rpc/line_reader.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::rpc {

class AsyncLineReader {
 public:
  AsyncLineReader(const boost::asio::any_io_executor& executor, fs::UniqueFd fd, LineRules rules);
  AsyncLineReader(const AsyncLineReader&) = delete;
  AsyncLineReader& operator=(const AsyncLineReader&) = delete;
  ~AsyncLineReader();

  // Waits for the next read and takes it in. False once the stream has ended
  // and every line has been taken; at the end of the stream the bytes after
  // the last line feed come as its last line.
  boost::asio::awaitable<bool> read();
  // The next line of what was read, or nothing until the next read(). The
  // view stays valid until the next call of either.
  std::optional<LineView> next_line();

  // Why the stream ended; meaningful once read() answered false.
  [[nodiscard]] LineEnd end() const { return lines_.end(); }
  // The failed read's text when end() is kReadError.
  [[nodiscard]] const std::string& read_error() const { return read_error_; }

 private:
  void finish(LineEnd why);

  boost::asio::posix::stream_descriptor stream_;
  LineBuffer lines_;
  std::unique_ptr<char[]> chunk_;
  std::optional<LineView> last_;
  std::string read_error_;
};

}  // namespace qz::agents::rpc
