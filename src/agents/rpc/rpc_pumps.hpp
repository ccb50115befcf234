#pragma once
// The three pumps of one JSON-RPC agent process (Codex app-server, ACP
// agents). Each is a blocking loop meant for a thread of its own, started once
// by the spawn and never restarted; the end of one does not end the others.
// Every line they pass is handed to the wire recorder when there is one.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agents/claude_code/process/claude_io_tasks.hpp"
#include "agents/claude_code/stdin_line_channel.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::rpc {

// Receives ("send" | "recv" | "stderr", line) for the wire log. Called from
// the three pump threads; it must keep each record whole itself.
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
};

// Writes each queued line (recorded as "send") and ends when the queue has
// ended or a write fails ("[{label}] stdin write failed — child exited");
// then closes standard input and the queue, so later sends fail with
// "transport closed before send" and queued lines are discarded.
void run_rpc_stdin_writer(const RpcPumpOptions& options, fs::UniqueFd stdin_fd, claude_code::StdinLineReceiver lines);

// Reads standard output line by line (recorded as "recv"), decodes each line
// and hands it to the client; an undecodable line is a warning "[{label}]
// parse error: {} (line: {})". At the end of the output, a read error, a line
// that is not UTF-8 or one over 64 MiB it logs "[{label}] stdout EOF — reader
// task exiting", fails every waiting request with `Cancelled` and releases
// the client.
void run_rpc_stdout_reader(const RpcPumpOptions& options, int stdout_fd, std::shared_ptr<RpcClient> client);

// Reads standard error line by line, empty lines included (recorded as
// "stderr", logged at debug "[{label} stderr] {}") and keeps the newest
// `stderr_tail_lines` in the tail.
void run_rpc_stderr_reader(const RpcPumpOptions& options, int stderr_fd, const claude_code::StderrTail& tail);

}  // namespace qz::agents::rpc
