#pragma once
// Handing one Team prompt to a member's live agent, each wait bounded: the
// live-agent table at most 5 s, the agent's acceptance of the text at most
// 15 s. The table is held only while the prompt is queued, never while the
// agent takes it. A send that runs out is left to finish on its own (cutting
// it off could leave half a line on the agent's input); the caller hears the
// time-out at once.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "core/result.hpp"

namespace qz::agents {
class LiveAgents;
}

namespace qz::team {

struct TeamDeliveryLimits {
  std::chrono::steady_clock::duration registry = std::chrono::seconds(5);
  std::chrono::steady_clock::duration acceptance = std::chrono::seconds(15);
};

// "Timed out opening Team process registry for {id}", "no live process for
// session {id}", "Team prompt dispatch to {id} timed out", or the agent's
// own failure text.
boost::asio::awaitable<Result<void, std::string>> deliver_team_prompt(agents::LiveAgents& live_agents,
                                                                      std::string session_id, std::string text,
                                                                      TeamDeliveryLimits limits = {});

}  // namespace qz::team
