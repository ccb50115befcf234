#pragma once
// The three pumps of one Codex app-server process (the shared JSON-RPC pumps of
// rpc_pumps.hpp with the Codex labels), each a task of the runtime owning its
// descriptor, so a quiet Codex session holds no thread for its pipes; started
// once by the spawn and never restarted, the end of one does not end the
// others. Every line they pass is copied into the
// process's wire log when one is open. Log target
// quillarbor_lib::agents::codex::spawn.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agents/codex/codex_wire_log.hpp"
#include "agents/process/stderr_tail.hpp"
#include "agents/rpc/line_reader.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "agents/rpc/stdin_line_channel.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

inline constexpr std::string_view kCodexSpawnTarget = "quillarbor_lib::agents::codex::spawn";
inline constexpr std::size_t kCodexStderrTailLines = 40;

// The newest 40 stderr lines, oldest first; read by the process monitor.
using CodexStderrTail = agents::StderrTail;

// Writes each queued line (recorded as "send") and ends when the queue has
// ended or a write fails ("[codex {}] stdin write failed — child exited");
// then closes standard input and the queue, so later sends fail with
// "transport closed before send" and queued lines are discarded.
boost::asio::awaitable<void> write_codex_stdin(std::string session_id, CodexWireLogHandle wire_log,
                                               fs::UniqueFd stdin_fd, agents::StdinLineReceiver lines);

// Reads standard output line by line (recorded as "recv"), decodes each line
// and hands it to the client; an undecodable line is a warning "[codex {}]
// parse error: {} (line: {})". A line over `max_line_bytes` is skipped like
// an undecodable one and the first is told to `on_line_too_long`. At the end
// of the output, a read error or a line that is not UTF-8 it logs "[codex {}]
// stdout EOF — reader task exiting", fails every waiting request with
// `Cancelled` (no reply can come any more) and releases the client.
boost::asio::awaitable<void> read_codex_stdout(std::string session_id, CodexWireLogHandle wire_log,
                                               fs::UniqueFd stdout_fd, std::shared_ptr<rpc::RpcClient> client,
                                               std::function<void()> on_line_too_long = {},
                                               std::size_t max_line_bytes = rpc::kMaxAgentLineBytes);

// The interface's notice of a skipped line: `process_error` with
// over_long_line_notice("Codex", limit).
void emit_codex_over_long_line_notice(const shell::ApplicationHandle& app, const std::string& session_id,
                                      std::size_t limit = rpc::kMaxAgentLineBytes);

// Reads standard error line by line (recorded as "stderr", logged at debug
// "[codex {} stderr] {}") and keeps the newest 40 in the tail, each cut at
// 4 KiB.
boost::asio::awaitable<void> read_codex_stderr(std::string session_id, CodexWireLogHandle wire_log,
                                               fs::UniqueFd stderr_fd, CodexStderrTail tail);

}  // namespace qz::agents::codex
