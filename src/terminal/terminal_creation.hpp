#pragma once
// The create_terminal command's body: the worktree-lifecycle admission for
// the working directory and session, held until the shell has started, then
// the creation. Answers the terminal's info; fails with the admission's text
// or the creation's display text ("Terminal error: ...").

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "terminal/terminal_spawn.hpp"

namespace qz::agents {
class LiveSessions;
}
namespace qz::worktree {
class WorkspaceWriteGate;
}

namespace qz::terminal {

class TerminalPool;

struct TerminalInfo {
  std::string id;
  std::string session_id;
  std::string name;
};

boost::asio::awaitable<Result<TerminalInfo, std::string>> create_terminal(TerminalPool& pool,
                                                                          shell::ApplicationHandle app,
                                                                          const worktree::WorkspaceWriteGate& admission,
                                                                          agents::LiveSessions& live_sessions,
                                                                          TerminalSpawnRequest request,
                                                                          std::string name);

}  // namespace qz::terminal

template <>
struct qz::json::RecordTraits<qz::terminal::TerminalInfo> {
  using R = terminal::TerminalInfo;
  static constexpr std::string_view name = "TerminalInfo";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("session_id", &R::session_id), field("name", &R::name));
};
