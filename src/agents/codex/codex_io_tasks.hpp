#pragma once
// The three pumps of one Codex app-server process (the shared JSON-RPC pumps of
// rpc_pumps.hpp with the Codex labels). Each is a blocking loop on
// a thread of its own, started once by the spawn and never restarted; the end
// of one does not end the others. Every line they pass is copied into the
// process's wire log when one is open. Log target
// quillarbor_lib::agents::codex::spawn.

#include <memory>
#include <string>
#include <string_view>

#include "agents/claude_code/process/claude_io_tasks.hpp"
#include "agents/claude_code/stdin_line_channel.hpp"
#include "agents/codex/codex_wire_log.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::codex {

inline constexpr std::string_view kCodexSpawnTarget = "quillarbor_lib::agents::codex::spawn";
inline constexpr std::size_t kCodexStderrTailLines = 40;

// The newest 40 stderr lines, oldest first; read by the process monitor.
using CodexStderrTail = claude_code::StderrTail;

// Writes each queued line (recorded as "send") and ends when the queue has
// ended or a write fails ("[codex {}] stdin write failed — child exited");
// then closes standard input and the queue, so later sends fail with
// "transport closed before send" and queued lines are discarded.
void codex_stdin_writer(const std::string& session_id, const CodexWireLogHandle& wire_log, fs::UniqueFd stdin_fd,
                        claude_code::StdinLineReceiver lines);

// Reads standard output line by line (recorded as "recv"), decodes each line
// and hands it to the client; an undecodable line is a warning "[codex {}]
// parse error: {} (line: {})". At the end of the output, a read error, a line
// that is not UTF-8 or one over 64 MiB it logs "[codex {}] stdout EOF —
// reader task exiting", fails every waiting request with `Cancelled` (no
// reply can come any more) and releases the client.
void codex_stdout_reader(const std::string& session_id, const CodexWireLogHandle& wire_log, int stdout_fd,
                         std::shared_ptr<rpc::RpcClient> client);

// Reads standard error line by line (recorded as "stderr", logged at debug
// "[codex {} stderr] {}") and keeps the newest 40 in the tail.
void codex_stderr_reader(const std::string& session_id, const CodexWireLogHandle& wire_log, int stderr_fd,
                         const CodexStderrTail& tail);

}  // namespace qz::agents::codex
