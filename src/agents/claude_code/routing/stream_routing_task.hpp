#pragma once
// The parser and the router of one Claude Code CLI process as one task of
// the runtime: the CLI's standard output is read asynchronously, so a live
// session holds no thread for its output while the CLI is quiet.
//
// Each read's lines are parsed, then their events are routed together
// (route_stream_events) before the next read, so the interface takes a
// burst of output at once and a slow router holds the CLI back through its
// pipe: nothing is read while the events of the last read are routed, and
// memory never grows past one read and one line. Lines keep their order, and
// the events of one process are routed one after another on its task.
//
// A session the orchestration manages screens its events on the way
// (its policy attestation): an event the screen applies to is screened
// before it, or anything after it, is routed, on the blocking pool while the
// task waits.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>

#include "agents/claude_code/routing/message_router.hpp"
#include "agents/claude_code/stream/stream_parser.hpp"
#include "agents/claude_code/stream/stream_records.hpp"
#include "agents/rpc/line_reader.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::claude_code {

struct StreamEventScreen {
  // Whether `event` is screened; asked on the task, so it must be quick.
  std::function<bool(const RawStreamEvent&)> applies;
  // Screens it; it may block.
  std::function<void(const RawStreamEvent&)> screen;
};

// Reads `stdout_fd` (owned from now on) to its end, the last line counting
// without a line feed, holding at most `max_line_bytes` of a line; ends when
// the output ends or a read fails, then logs "Message router: output ended
// for session {id}". Run it on the runtime (it uses the blocking pool to
// screen).
boost::asio::awaitable<void> route_stream_output(fs::UniqueFd stdout_fd, StreamParser parser, MessageRouter router,
                                                 StreamEventScreen screen = {},
                                                 std::size_t max_line_bytes = rpc::kMaxAgentLineBytes);

}  // namespace qz::agents::claude_code
