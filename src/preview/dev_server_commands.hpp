#pragma once
// Starting, stopping and reading a project's dev server: the dev command in
// a preview terminal under the project's synthetic session, its record in
// PreviewState, and the port detection task that completes the record.
//
// start: the worktree-lifecycle admission, held to the end; a live record
// ("scanning", "detected") answers its terminal id and starts nothing; a
// stale one has its session's terminals stopped first ("The previous dev
// server could not be stopped safely; its retryable state was retained:
// ..."). stop: the session's terminals stopped with proof ("Dev server
// shutdown could not be confirmed; retry state was retained: ..."), then the
// record removed if it still names the stopped terminal.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "preview/dev_server_record.hpp"

namespace qz::agents {
class LiveSessions;
}
namespace qz::terminal {
class TerminalPool;
}
namespace qz::worktree {
class WorkspaceWriteGate;
}

namespace qz::preview {

class PreviewState;

struct DevServerStart {
  std::string project_path;
  std::optional<std::string> dev_command;
  std::optional<std::uint16_t> dev_port;
};

// The dev server's terminal id.
boost::asio::awaitable<Result<std::string, std::string>> start_dev_server(shell::ApplicationHandle app,
                                                                          const worktree::WorkspaceWriteGate& admission,
                                                                          agents::LiveSessions& live_sessions,
                                                                          terminal::TerminalPool& pool,
                                                                          PreviewState& preview, DevServerStart start);

boost::asio::awaitable<Result<void, std::string>> stop_dev_server(terminal::TerminalPool& pool, PreviewState& preview,
                                                                  std::string project_path);

boost::asio::awaitable<std::optional<DevServerInfo>> dev_server_status(PreviewState& preview,
                                                                        std::string project_path);

}  // namespace qz::preview
