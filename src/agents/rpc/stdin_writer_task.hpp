#pragma once
// The stdin writer of one agent process as a task of the runtime: it waits
// for queued lines (StdinLineReceiver::receive_async) and for room in the
// pipe without holding a thread, so a quiet session costs none. Shared by
// Claude Code's writer and the JSON-RPC agents'.
//
// Lines are written whole and in queue order; a pipe is made non-blocking,
// and with `direct_writes` a sender whose line finds the queue empty and the
// writer idle writes it itself (stdin_pipe_writes.hpp). A write to a reader
// that went away is an EPIPE, never a signal. When the queue has ended or a
// write fails, standard input is closed, then the queue (later sends fail).

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string_view>

#include "agents/rpc/stdin_line_channel.hpp"
#include "core/io_error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents {

struct StdinWriterHooks {
  bool direct_writes = true;
  // Told of each queued line just before it is written (a wire log).
  std::function<void(std::string_view line)> before_write;
  // Told of the failed write that ends the writer.
  std::function<void(const IoError& error)> on_failure;
};

boost::asio::awaitable<void> write_stdin_lines(fs::UniqueFd stdin_fd, StdinLineReceiver lines,
                                               StdinWriterHooks hooks = {});

}  // namespace qz::agents
