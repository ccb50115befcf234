#pragma once
// The sender's own write of one line to an agent's standard input pipe,
// shared by the stdin writer tasks (Claude Code's, the JSON-RPC agents'): it
// never waits and so may run on any thread
// (StdinLineReceiver::allow_direct_writes).

#include <string_view>

namespace qz::agents {

// Makes `fd` non-blocking when it is a pipe, so that senders may write to it;
// false (nothing changed) for anything else or when that fails.
[[nodiscard]] bool prepare_pipe_for_sender_writes(int fd);

// A line written by the sender: whole or not at all, which a non-blocking
// pipe guarantees up to PIPE_BUF bytes; false for a longer line, a full pipe
// or a reader that went away (an EPIPE, never a signal).
[[nodiscard]] bool write_line_from_sender(int fd, std::string_view line);

}  // namespace qz::agents
