/*
 * Waits until no live member of a roster reports an active turn, or fails with the reasons once
 * the time is up. Each pass asks the live agents for idle probes, awaits them, and turns every
 * doubt into a note; an empty list of notes means quiescent. One deadline covers all passes and
 * the probes within them. A separate helper writes a run's active turns as JSON.
 */
#include "team/team_quiescence.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agents/claude_code/session/app_state.hpp"
#include "core/json/codec.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::team {

using Clock = std::chrono::steady_clock;

// Merges root turns with the ids of running sub-agents. Sorting makes the text independent of the
// containers' order: root "s2" with child "a1" gives ["a1","s2"].
std::string active_turn_ids_json(const TeamRuntimeState& runtime) {
  std::vector<std::string> ids(runtime.active_root_turns.begin(), runtime.active_root_turns.end());
  for (const auto& child : runtime.active_native_children) ids.push_back(child.second);
  std::sort(ids.begin(), ids.end());
  return json::encode_text(ids);
}

boost::asio::awaitable<std::vector<std::string>> quiescence_notes(agents::AppState& state,
                                                                  const std::vector<std::string>& roster,
                                                                  Clock::time_point deadline) {
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, agents::DetachedAgentTask<bool>>> probes;
  {
    // The live-agent table is locked only while the probes are collected; awaiting them under the
    // lock would block its other users for as long as an agent stays silent.
    auto agents = co_await state.live_agents.lock();
    for (const std::string& member : roster) {
      auto found = agents->find(member);
      // A member without a live process adds no note and so counts as idle.
      if (found == agents->end() || !found->second) continue;
      auto probe = found->second->probe_recovery_occupancy();
      if (!probe) {
        // Being unable to ask counts against quiescence, just like a failed or late answer.
        notes.push_back(fmt::format("{} cannot prove its turn is idle", member));
        continue;
      }
      probes.emplace_back(member, std::move(*probe));
    }
  }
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
  // Sorted first because unique only removes neighbours; a member listed twice in the roster then
  // yields one note.
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  co_return notes;
}

boost::asio::awaitable<Result<void, std::string>> wait_for_quiescence(agents::AppState& state,
                                                                      const std::vector<std::string>& roster,
                                                                      TeamQuiescenceTimings timings) {
  // Fixed once, so repeated passes share the time instead of renewing it.
  const auto deadline = Clock::now() + timings.quiescence;
  auto executor = co_await boost::asio::this_coro::executor;
  while (true) {
    auto notes = co_await quiescence_notes(state, roster, deadline);
    if (notes.empty()) co_return Result<void, std::string>{};
    // Checked after a pass, so even a zero limit gets one full check, and a pass without notes
    // succeeds although the deadline has gone by.
    if (Clock::now() >= deadline) {
      co_return fail(fmt::format("Team did not become quiescent within {} ms: {}", timings.quiescence.count(),
                                 fmt::join(notes, "; ")));
    }
    // Spaces the passes out, so a busy member is not probed in a tight loop.
    boost::asio::steady_timer pause(executor, timings.pass_pause);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace qz::team

#pragma GCC diagnostic pop
