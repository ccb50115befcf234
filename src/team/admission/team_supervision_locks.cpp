/*
 * Takes the locks and gathers the idle proofs needed before a team's workspace is looked at.
 * Waiting for a shared resource is charged to the run: its metrics give the budget, the wait is
 * bounded by it, and the time spent is written back before the guard is handed out. Guards are
 * returned by value, so the caller holds the locks for as long as it keeps them. Prompt locks and
 * idle checks share one rule for which members count, and the idle check judges the member list it
 * is given, for which the roster copy can serve.
 */
#include "team/admission/team_supervision_locks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "agents/session_tables/live_agents.hpp"
#include "core/time/clock.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

namespace {

// Crashed and closed members are left out of both the prompt locks and the idle check, so they
// cannot block either.
bool counts_for_idle(const TeamMember& member) {
  return member.status != TeamMemberStatus::kCrashed && member.status != TeamMemberStatus::kClosed;
}

}  // namespace

std::string repository_resource_key(const std::string& workspace) {
  std::error_code error;
  // Resolving links and relative parts lets two spellings of one directory share a key, and so a
  // lock. The error code overload keeps an unresolvable path from throwing.
  auto real = std::filesystem::canonical(workspace, error);
  return "git:" + (error ? workspace : real.string());
}

std::uint64_t team_lock_wait_budget_ms(const TeamRuntimeMetrics& metrics) {
  const std::uint64_t share = metrics.wall_clock_ms / 20;
  // Keeps the unsigned subtraction below from wrapping; a run younger than 40 ms has no budget. At
  // 60000 ms the share is 3000 and 2999 is left; with 1000 ms already waited, 1999 remains.
  if (share <= 1) return 0;
  const std::uint64_t left = share - 1;
  return left > metrics.lock_wait_ms ? left - metrics.lock_wait_ms : 0;
}

boost::asio::awaitable<Result<sync::FifoMutex::Guard, std::string>> wait_for_team_resource(
    TeamRegistry& registry, storage::Database& database, const std::string& run_id, const std::string& key,
    std::chrono::steady_clock::duration limit) {
  auto read = [run_id](storage::Database& db) { return read_team_runtime_metrics(db, run_id, time::unix_millis()); };
  QZ_CO_TRY(const TeamRuntimeMetrics metrics, co_await on_team_database(database, std::move(read)));
  const std::uint64_t budget_ms = team_lock_wait_budget_ms(metrics);

  // Tried before the budget is looked at, so a run that has used up its budget still gets a free
  // lock, with a wait of 0 recorded.
  std::optional<sync::FifoMutex::Guard> held = registry.resource_locks.try_lock(key);
  std::uint64_t waited_ms = 0;
  if (!held && budget_ms > 0) {
    const auto limit_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    // A budget of 1999 ms under a limit of 60 s waits 1999 ms; a budget of 90000 ms waits the 60
    // s.
    const std::chrono::steady_clock::duration wait =
        budget_ms < limit_ms ? std::chrono::milliseconds(budget_ms) : limit;
    const auto started = std::chrono::steady_clock::now();
    held = co_await registry.resource_locks.lock_for(key, wait);
    waited_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
  }

  // A time-out counts too, so that repeated ones shrink the later budgets.
  const bool acquired = held.has_value();
  auto record = [run_id, waited_ms, acquired](storage::Database& db) {
    return record_team_lock_wait_metrics(db, run_id, waited_ms, acquired, time::unix_millis());
  };
  if (auto recorded = co_await on_team_database(database, std::move(record)); !recorded) {
    co_return fail(std::move(recorded.error()));
  }
  if (auto refreshed = co_await refresh_team_runtime_metrics(registry, database, run_id); !refreshed) {
    co_return fail(std::move(refreshed.error()));
  }
  // Reported only after the wait has been recorded and the metrics refreshed, so an error from
  // either step takes the place of the time-out message.
  if (!held) co_return fail(fmt::format("Timed out waiting for Team resource `{}`", key));
  co_return std::move(*held);
}

boost::asio::awaitable<Result<TeamRoster, std::string>> live_team_roster(TeamRegistry& registry,
                                                                         const std::string& run_id) {
  auto runs = co_await registry.runs.lock();
  auto found = runs->find(run_id);
  if (found == runs->end()) co_return fail(fmt::format("Team run {} is not live", run_id));
  // Both lists are copied under the one lock, so they show the same moment; the run may change as
  // soon as it is released.
  co_return TeamRoster{.members = found->second.coordinator.members, .tasks = found->second.coordinator.tasks};
}

boost::asio::awaitable<Result<std::vector<sync::FifoMutex::Guard>, std::string>> acquire_team_prompt_locks(
    TeamRegistry& registry, const std::vector<TeamMember>& members, std::chrono::steady_clock::duration limit) {
  std::vector<std::string> sessions;
  for (const TeamMember& member : members) {
    if (counts_for_idle(member)) sessions.push_back(member.session_id);
  }
  // One fixed order means that two calls with overlapping members cannot each hold a lock the
  // other is waiting for. Removing duplicates keeps a call from waiting for a session lock it
  // already holds.
  std::ranges::sort(sessions);
  sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
  // Each lock has its own wait, and the one that could not be had is named;
  // the locks already taken go with `held` on a time-out or a cancel.
  std::vector<sync::FifoMutex::Guard> held;
  held.reserve(sessions.size());
  for (const std::string& session : sessions) {
    auto guard = co_await registry.prompt_locks.lock_for(session, limit);
    if (!guard) co_return fail(fmt::format("Timed out waiting for Team prompt lock for {}", session));
    held.push_back(std::move(*guard));
  }
  co_return std::move(held);
}

boost::asio::awaitable<Result<void, std::string>> check_team_members_idle(
    agents::LiveAgents& live_agents, const std::vector<TeamMember>& members,
    std::chrono::steady_clock::duration probe_limit) {
  // These pointers refer into the caller's `members`, which must stay alive and unchanged until
  // the coroutine ends.
  std::vector<const TeamMember*> live;
  for (const TeamMember& member : members) {
    if (!counts_for_idle(member)) continue;
    // The recorded status is checked first, so a member known to be busy ends the call before any
    // agent is probed.
    if (member.status != TeamMemberStatus::kIdle) {
      co_return fail(fmt::format("{} is still {}; Team checkpoints require every member idle", member.name,
                                 team_member_status_text(member.status)));
    }
    live.push_back(&member);
  }
  std::vector<std::pair<const TeamMember*, agents::DetachedAgentTask<bool>>> probes;
  {
    auto agents = co_await live_agents.lock();
    for (const TeamMember* member : live) {
      auto found = agents->find(member->session_id);
      if (found == agents->end() || found->second == nullptr) {
        // Unlike a quiescence pass, which skips a member without an agent, a checkpoint fails on
        // it.
        co_return fail(fmt::format("No live process for Team member {}", member->name));
      }
      auto probe = found->second->probe_recovery_occupancy();
      if (!probe) co_return fail(fmt::format("{} cannot prove its turn is idle", member->name));
      probes.emplace_back(member, std::move(*probe));
    }
  }
  // Every answer is in before any is judged, so that a member that could not
  // be inspected is named ahead of one that is merely busy.
  const auto deadline = std::chrono::steady_clock::now() + probe_limit;
  std::vector<std::optional<Result<bool, agents::AgentError>>> answers;
  answers.reserve(probes.size());
  // All probes share one deadline, so the whole round is bounded by `probe_limit`, not each member
  // in turn.
  for (auto& [member, probe] : probes) answers.push_back(co_await await_until(std::move(probe), deadline));
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const std::string& name = probes[i].first->name;
    if (!answers[i]) co_return fail(fmt::format("Could not inspect {}: timed out", name));
    if (!answers[i]->has_value()) co_return fail(fmt::format("Could not inspect {}: {}", name, answers[i]->error().display()));
  }
  for (std::size_t i = 0; i < probes.size(); ++i) {
    // The loop above has returned on any empty or failed answer, so both dereferences find a value
    // here. If A is busy and B timed out, the error names B.
    if (!**answers[i]) co_return fail(fmt::format("{} still has an active turn", probes[i].first->name));
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
