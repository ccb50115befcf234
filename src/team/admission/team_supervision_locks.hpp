#pragma once
// What a wave's checkpoint and verification hold while they look at the
// workspace: the repository's resource lock (one holder per checkout across
// runs), every live member's prompt lock (no prompt reaches a member
// meanwhile), and the proof that every live member is idle.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sync/fifo_mutex.hpp"
#include "team/state/team_run_state.hpp"
#include "team/store/team_metrics.hpp"

namespace qz::agents {
class LiveAgents;
}

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

struct TeamWaveLimits {
  std::chrono::steady_clock::duration resource = std::chrono::seconds(60);
  std::chrono::steady_clock::duration prompt_locks = std::chrono::seconds(10);
  std::chrono::steady_clock::duration idle_probe = std::chrono::seconds(10);
};

// "git:" followed by the workspace's real path (the path as given when it
// cannot be resolved).
[[nodiscard]] std::string repository_resource_key(const std::string& workspace);

// How long the run may still wait for a shared resource, in milliseconds:
// a twentieth of its wall-clock time, less one, less what it has waited
// already (never below 0).
[[nodiscard]] std::uint64_t team_lock_wait_budget_ms(const TeamRuntimeMetrics& metrics);

// The resource's lock for the run: taken at once when free, else waited for
// at most the smaller of `limit` and the run's lock-wait budget (not at all
// when the budget is spent). Every wait, a time-out too, is added to the
// run's lock-wait metrics, whose snapshot is then refreshed; a guard is
// released when either fails, and that failure is the answer. "Timed out
// waiting for Team resource `{key}`" when the wait runs out.
boost::asio::awaitable<Result<sync::FifoMutex::Guard, std::string>> wait_for_team_resource(
    TeamRegistry& registry, storage::Database& database, const std::string& run_id, const std::string& key,
    std::chrono::steady_clock::duration limit);

// A live run's members and tasks as they are now, copied out of the
// registry; "Team run {id} is not live" when it has no live entry.
struct TeamRoster {
  std::vector<TeamMember> members;
  std::vector<TeamTask> tasks;
};
boost::asio::awaitable<Result<TeamRoster, std::string>> live_team_roster(TeamRegistry& registry,
                                                                         const std::string& run_id);

// The prompt locks of the members that are neither crashed nor
// closed, ascending, each waited for at most `limit`; "Timed out waiting for
// Team prompt lock for {session}" naming the first that could not be had
// (nothing stays held).
boost::asio::awaitable<Result<std::vector<sync::FifoMutex::Guard>, std::string>> acquire_team_prompt_locks(
    TeamRegistry& registry, const std::vector<TeamMember>& members, std::chrono::steady_clock::duration limit);

// Every live member idle: by status, by a live agent that can prove it, and
// by that proof (each probe bounded by `probe_limit`: "Could not inspect
// {name}: timed out"); a probe that failed is named before a busy member.
boost::asio::awaitable<Result<void, std::string>> check_team_members_idle(
    agents::LiveAgents& live_agents, const std::vector<TeamMember>& members,
    std::chrono::steady_clock::duration probe_limit);

}  // namespace qz::team
