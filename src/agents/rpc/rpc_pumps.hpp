#pragma once
// The three pumps of one JSON-RPC agent process (Codex app-server, ACP
// agents), each a task of the runtime owning its descriptor, started once by
// the spawn and never restarted; the end of one does not end the others.
// Every line they pass is handed to the wire recorder when there is one.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agents/process/stderr_tail.hpp"
#include "agents/rpc/line_reader.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "agents/rpc/stdin_line_channel.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::rpc {

// Receives ("send" | "recv" | "stderr", line) for the wire log. Called from
// the three pump tasks, which may run on different threads; it must keep each
// record whole itself.
using WireRecorder = std::function<void(std::string_view direction, std::string_view line)>;

struct RpcPumpOptions {
  std::string log_target;
  // Shown in brackets: "[{label}] stdout EOF — reader task exiting".
  std::string label;
  WireRecorder wire;
  // A stdout line that is only white space is dropped before the wire log
  // and the decoder (the ACP peers), instead of failing to decode.
  bool skip_blank_lines = false;
  std::size_t stderr_tail_lines = 40;
  LineRules stdout_lines = stdout_line_rules();
  LineRules stderr_lines = stderr_line_rules();
  // Told, once per reader, of the first stdout line over the limit; on the
  // reader's strand, so it must not wait.
  std::function<void()> on_line_too_long;
  // Lets a sender write a short line to the pipe itself while the writer is
  // idle (see write_rpc_stdin). Off when there is a wire recorder: the
  // "send" record must come before the reply's "recv" record, and a wire log
  // write has no place on the sender's thread.
  bool write_from_sender = false;
};

// What the interface is told of the first stdout line over the limit:
// "{agent} wrote an output line longer than {limit}; it was skipped."
[[nodiscard]] std::string over_long_line_notice(std::string_view agent, std::size_t limit);

// Writes each queued line (recorded as "send") and ends when the queue has
// ended or a write fails ("[{label}] stdin write failed — child exited");
// then closes standard input and the queue, so later sends fail with
// "transport closed before send" and queued lines are discarded. No thread
// waits for the agent's next line (stdin_writer_task.hpp).
//
// With `write_from_sender` (and no wire recorder) on a pipe, a line of at
// most PIPE_BUF bytes sent while the queue is empty and the writer idle is
// written at once by the sender, without waiting: the descriptor is made
// non-blocking, so such a write is whole or does not happen (the pipe is
// full, the child is gone) and the line then goes through the queue as
// before. The writer itself waits for room in the pipe.
boost::asio::awaitable<void> write_rpc_stdin(std::shared_ptr<const RpcPumpOptions> options, fs::UniqueFd stdin_fd,
                                             agents::StdinLineReceiver lines);

// Reads standard output line by line (recorded as "recv"), decodes each line
// and hands it to the client; an undecodable line is a warning "[{label}]
// parse error: {} (line: {})" quoting the line redacted and cut to 512
// characters (it may carry account or configuration values). A line over the limit (64 MiB) is skipped as
// undecodable, without a wire record: "[{label}] parse error: line longer
// than {limit} bytes (skipped)", and the first one is told to
// `on_line_too_long`; reading goes on with the next line. At the end of the
// output, a read error or a line that is not UTF-8 it logs "[{label}] stdout
// EOF — reader task exiting", fails every waiting request with `Cancelled`
// and releases the client.
//
// The descriptor (owned from now on) is read asynchronously, so the client's
// handlers run on the task's strand and a reply resumes its waiter without
// waking another thread. The handlers must not wait.
boost::asio::awaitable<void> read_rpc_stdout(std::shared_ptr<const RpcPumpOptions> options, fs::UniqueFd stdout_fd,
                                             std::shared_ptr<RpcClient> client);

// Reads standard error line by line, empty lines included (recorded as
// "stderr", logged at debug "[{label} stderr] {}") and keeps the newest
// `stderr_tail_lines` in the tail. Of a line over 4 KiB only its head is
// kept, marked with "…". The descriptor is owned from now on.
boost::asio::awaitable<void> read_rpc_stderr(std::shared_ptr<const RpcPumpOptions> options, fs::UniqueFd stderr_fd,
                                             agents::StderrTail tail);

}  // namespace qz::agents::rpc
