#pragma once
// LiveAgents: session id -> the agent of a live session. Held by AppState,
// which also hands out this very table by its type among the managed state
// objects, so a reader can take it alone.
//
// Lock order: taken after AppState's session serialisation point and before
// the stop signals and the recovery-held agents. Asynchronous: a holder may
// co_await, but emits nothing to the interface and waits for no agent process
// while it holds the lock; an agent is shut down after it is taken out.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <unordered_map>

#include "agents/agent_session.hpp"
#include "core/sync/async_guarded.hpp"

namespace qz::agents {

class LiveAgents {
 public:
  using Table = std::unordered_map<std::string, AgentHandle>;
  using Guard = sync::AsyncGuarded<Table>::Guard;

  boost::asio::awaitable<Guard> lock() { return table_.lock(); }
  [[nodiscard]] std::optional<Guard> try_lock() { return table_.try_lock(); }

 private:
  sync::AsyncGuarded<Table> table_;
};

}  // namespace qz::agents
