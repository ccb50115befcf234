#pragma once
// AgentSession: the running agent of one session, whatever its family
// (Claude Code, Codex, ACP agents). Each family implements it; the session
// tables of AppState hold the handles.

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace qz::agents {

class AgentSession {
 public:
  virtual ~AgentSession() = default;

  // Ends the agent's process; completes once it has ended. Reports nothing
  // back and has no time limit of its own. Called at most once, and the
  // handle is dropped right after.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};

using AgentHandle = std::unique_ptr<AgentSession>;

}  // namespace qz::agents
