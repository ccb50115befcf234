#pragma once
// Waiting for a team's members to become quiet: every member with a live
// agent must prove its turn idle, the proofs cut off at the wait's
// deadline, with short pauses between passes. Shared by a run's completion
// and its stop.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_session.hpp"
#include "core/result.hpp"
#include "team/state/team_member_events.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::agents {
class LiveAgents;
}

namespace qz::team {

struct TeamQuiescenceTimings {
  std::chrono::milliseconds quiescence{5000};
  std::chrono::milliseconds pass_pause{100};
};

// An agent operation awaited until `deadline`: its outcome, or none when the
// deadline came first.
template <class T>
boost::asio::awaitable<std::optional<Result<T, agents::AgentError>>> await_until(agents::DetachedAgentTask<T> operation,
                                                                                 std::chrono::steady_clock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  auto expired = timer.async_wait(boost::asio::use_awaitable);
  auto first_of = std::move(operation) || std::move(expired);
  auto outcome = co_await std::move(first_of);
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

// Every member's turn interrupted, all at once, each bounded by `limit`;
// a member without an agent or one that refuses is passed over. Never fails.
boost::asio::awaitable<void> interrupt_team_members(agents::LiveAgents& live_agents, const std::string& run_id,
                                                    const std::vector<std::string>& members,
                                                    std::chrono::milliseconds limit);

// The member's agent is live and answers, within `limit`, that no turn is
// in progress; otherwise "No live process for Team member {id}", "{id}
// cannot prove its turn is idle", "{id} still has an active turn" or
// "Could not inspect {id}: {error}".
boost::asio::awaitable<Result<void, std::string>> prove_team_member_idle(agents::LiveAgents& live_agents,
                                                                         const std::string& session_id,
                                                                         std::chrono::milliseconds limit);
// The same proof for a member event's task, within the events' idle-proof
// limit; false without the live agents or on any failure.
boost::asio::awaitable<bool> member_proves_idle(const TeamMemberEvents& events, const std::string& session_id);

// The active root turns (by member session) and native child turns
// ("native:{session}:{child}"), one list sorted by byte value.
[[nodiscard]] std::string active_turn_ids_json(const TeamRuntimeState& runtime);

// One pass over the roster: the notes of every member not proven idle
// ("{id} cannot prove its turn is idle", "{id} idle check failed: ...",
// "{id} still has an active turn"), ascending, each once.
boost::asio::awaitable<std::vector<std::string>> quiescence_notes(agents::LiveAgents& live_agents,
                                                                  const std::vector<std::string>& roster,
                                                                  std::chrono::steady_clock::time_point deadline);

// "Team did not become quiescent within {ms} ms: {notes}" when the passes
// run out.
boost::asio::awaitable<Result<void, std::string>> wait_for_quiescence(agents::LiveAgents& live_agents,
                                                                      const std::vector<std::string>& roster,
                                                                      TeamQuiescenceTimings timings);

}  // namespace qz::team
