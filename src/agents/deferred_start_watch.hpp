#pragma once
// The last wait of an agent start, handed to the caller. A Claude Code start
// watches its new CLI for a while, so that one that ends at once (it refuses
// its arguments, its account or its user) fails the start with its reason.
// A caller that holds a lock across the start but need not hold it across
// that watch gives the start this slot: the start leaves the watch in it
// instead of awaiting it, and the caller awaits it once its lock is
// released. A watch that fails has stopped nothing, and the agent's exit
// monitor starts only once the watch passed: the caller awaits the watch,
// or stops the agent. Starts that end at a protocol answer leave the slot
// empty.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "agents/agent_error.hpp"
#include "core/result.hpp"

namespace qz::agents {

struct DeferredStartWatch {
  std::optional<boost::asio::awaitable<Result<void, AgentError>>> watch;
};

}  // namespace qz::agents
