/*
 * Interrupts team members' turns and finds out whether those turns have ended, by asking the live
 * agents and bounding each answer with a time limit. The functions that talk to agents lock the
 * agent table only while they collect detached operations, and await these after the lock is
 * released, so a slow agent does not keep the table locked. The wait for a quiet team repeats
 * whole passes of probes until one yields no notes or the deadline has passed. The single-member
 * proof also serves member events, which need just a yes or no.
 */
#include "team/admission/team_quiescence.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agents/session_tables/live_agents.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/sync/join_handle.hpp"

namespace qz::team {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTeamCommandsLog = "quillarbor_lib::commands::team";

}  // namespace

// Sorting makes the text depend on the set of turns alone, not on the order of the containers. A
// root turn "s2" and a child "c1" of "s1" give ["native:s1:c1","s2"].
std::string active_turn_ids_json(const TeamRuntimeState& runtime) {
  std::vector<std::string> ids(runtime.active_root_turns.begin(), runtime.active_root_turns.end());
  for (const auto& [session, child] : runtime.active_native_children) {
    ids.push_back(fmt::format("native:{}:{}", session, child));
  }
  std::sort(ids.begin(), ids.end());
  return json::encode_text(ids);
}

boost::asio::awaitable<void> interrupt_team_members(agents::LiveAgents& live_agents, const std::string& run_id,
                                                    const std::vector<std::string>& members,
                                                    std::chrono::milliseconds limit) {
  std::vector<std::pair<std::string, agents::DetachedAgentTask<>>> interrupts;
  {
    auto agents = co_await live_agents.lock();
    for (const std::string& member : members) {
      auto found = agents->find(member);
      if (found == agents->end() || found->second == nullptr) continue;
      // An agent that offers no interrupt operation adds no entry, so it is neither awaited nor
      // logged.
      if (auto interrupt = found->second->interrupt_detached()) interrupts.emplace_back(member, std::move(*interrupt));
    }
  }
  // All at once, each under the same limit from now: a member whose agent
  // never answers holds back no other member's interrupt. The outcomes are
  // read in member order.
  const auto deadline = Clock::now() + limit;
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<sync::JoinHandle<std::optional<Result<void, agents::AgentError>>>> running;
  running.reserve(interrupts.size());
  for (auto& [member, interrupt] : interrupts) {
    running.push_back(rt::spawn(executor, await_until(std::move(interrupt), deadline)));
  }
  // `running` got one handle for each element of `interrupts`, in the same order, so index i names
  // the same member in both. Only the operation was moved out of the pair; the name is still
  // there.
  for (std::size_t i = 0; i < running.size(); ++i) {
    const std::string& member = interrupts[i].first;
    auto joined = co_await running[i].join();
    // The outcome has three layers: the join itself may fail, the optional is empty when the
    // deadline came first, and the inner result carries the agent's own error. They must be tested
    // from the outside in, as each layer exists only if the one before it succeeded.
    if (!joined) {
      QZ_LOG_DEBUG(kTeamCommandsLog, "[team {}] interrupt skipped for {}: {}", run_id, member, joined.error().display());
    } else if (!*joined) {
      QZ_LOG_WARN(kTeamCommandsLog, "[team {}] interrupt timed out for {}: deadline has elapsed", run_id, member);
    } else if (!(*joined)->has_value()) {
      QZ_LOG_DEBUG(kTeamCommandsLog, "[team {}] interrupt skipped for {}: {}", run_id, member,
                   (*joined)->error().display());
    }
  }
}

boost::asio::awaitable<Result<void, std::string>> prove_team_member_idle(agents::LiveAgents& live_agents,
                                                                         const std::string& session_id,
                                                                         std::chrono::milliseconds limit) {
  std::optional<agents::DetachedAgentTask<bool>> probe;
  {
    auto agents = co_await live_agents.lock();
    auto found = agents->find(session_id);
    if (found == agents->end() || found->second == nullptr) {
      co_return fail(fmt::format("No live process for Team member {}", session_id));
    }
    probe = found->second->probe_recovery_occupancy();
  }
  if (!probe) co_return fail(fmt::format("{} cannot prove its turn is idle", session_id));
  // The limit starts here, after the agent table was locked and released, so time spent waiting
  // for that lock is not charged to the agent.
  auto answer = co_await await_until(std::move(*probe), Clock::now() + limit);
  if (!answer) co_return fail(fmt::format("Could not inspect {}: timed out", session_id));
  if (!answer->has_value()) co_return fail(fmt::format("Could not inspect {}: {}", session_id, answer->error().display()));
  // The first dereference opens the optional, the second the result; the remaining bool is true
  // when the agent reports no turn in progress.
  if (!**answer) co_return fail(fmt::format("{} still has an active turn", session_id));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<std::vector<std::string>> quiescence_notes(agents::LiveAgents& live_agents,
                                                                  const std::vector<std::string>& roster,
                                                                  Clock::time_point deadline) {
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, agents::DetachedAgentTask<bool>>> probes;
  {
    auto agents = co_await live_agents.lock();
    for (const std::string& member : roster) {
      auto found = agents->find(member);
      // A roster member without a live agent adds no note and so does not hold up the team,
      // whereas `prove_team_member_idle` treats the same case as a failure.
      if (found == agents->end() || !found->second) continue;
      auto probe = found->second->probe_recovery_occupancy();
      if (!probe) {
        notes.push_back(fmt::format("{} cannot prove its turn is idle", member));
        continue;
      }
      probes.emplace_back(member, std::move(*probe));
    }
  }
  // The answers are awaited one after another, but against one fixed point in time, so a long
  // roster does not multiply the wait.
  for (auto& [member, probe] : probes) {
    // A probe that never answers is cut off at the deadline of the wait.
    auto answer = co_await await_until(std::move(probe), deadline);
    if (!answer) {
      notes.push_back(fmt::format("{} idle check failed: timed out", member));
    } else if (!answer->has_value()) {
      notes.push_back(fmt::format("{} idle check failed: {}", member, answer->error().display()));
    } else if (!**answer) {
      notes.push_back(fmt::format("{} still has an active turn", member));
    }
  }
  std::sort(notes.begin(), notes.end());
  // `unique` drops equal neighbours only, so it relies on the sort above; a member listed twice in
  // the roster would otherwise repeat its note.
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  co_return notes;
}

boost::asio::awaitable<Result<void, std::string>> wait_for_quiescence(agents::LiveAgents& live_agents,
                                                                      const std::vector<std::string>& roster,
                                                                      TeamQuiescenceTimings timings) {
  const auto deadline = Clock::now() + timings.quiescence;
  auto executor = co_await boost::asio::this_coro::executor;
  while (true) {
    auto notes = co_await quiescence_notes(live_agents, roster, deadline);
    // Tested ahead of the deadline, so a pass that finds everyone quiet succeeds even if time ran
    // out during it. At least one pass is made whatever the timings.
    if (notes.empty()) co_return Result<void, std::string>{};
    if (Clock::now() >= deadline) {
      co_return fail(fmt::format("Team did not become quiescent within {} ms: {}", timings.quiescence.count(),
                                 fmt::join(notes, "; ")));
    }
    // The pause is not shortened to fit the deadline: with 5000 ms and pauses of 100 ms, the last
    // pass may start almost 100 ms late.
    boost::asio::steady_timer pause(executor, timings.pass_pause);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<bool> member_proves_idle(const TeamMemberEvents& events, const std::string& session_id) {
  // Without the table of live agents nothing can be proven, and the answer is the cautious one.
  // The reason for a failed proof is dropped, as the caller gets only a bool.
  if (events.live_agents == nullptr) co_return false;
  auto idle = co_await prove_team_member_idle(*events.live_agents, session_id, events.idle_proof_limit);
  co_return idle.has_value();
}

}  // namespace qz::team
