// close_session of an isolated (worktree) session asking for the worktree's
// removal (strict), one file in the repository, against what git and the
// agent need for the same step in the same run: `git worktree remove` of an
// equal checkout plus the stand-in agent's own exit (SIGTERM to reaped).
// Each round times one close and then its floor, so the two alternate.
// Target: close <= 4x the floor, and the same with 2,000 unrelated idle
// processes on the machine as without them.
//
// The unrelated processes are `sleep` runs that are not below this process
// (tests/support/unrelated_processes.hpp), as another user's programs would
// be; they are started before the first session.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process/proc_stat.hpp"
#include "support/unrelated_processes.hpp"
#include "worktree_session_rig.hpp"

namespace {

using namespace qz;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::size_t processes_on_machine() {
  auto pids = process::list_process_ids();
  return pids.has_value() ? pids->size() : 0;
}

void BM_CloseWorktreeSessionAgainstFloor(benchmark::State& state) {
  bench::WorktreeSessionRig rig(QZ_FAKE_CLAUDE_STREAM);
  testing::UnrelatedProcesses sleepers(static_cast<int>(state.range(0)));
  if (static_cast<std::int64_t>(sleepers.size()) != state.range(0)) {
    state.SkipWithError("could not start the unrelated processes");
    return;
  }
  std::vector<double> close;
  std::vector<double> floor;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = rig.create();
    const std::string name = "round-" + std::to_string(round++);
    if (!id || !rig.git_worktree_add(name)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    state.ResumeTiming();
    const auto start = bench::RigClock::now();
    if (!rig.close(*id)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    close.push_back(bench::millis_since(start));
    state.PauseTiming();
    const double removed = rig.timed_git_worktree_remove(name);
    const double exited = rig.timed_agent_exit();
    if (removed < 0 || exited < 0) {
      state.SkipWithError("the floor's git or agent run failed");
      return;
    }
    floor.push_back(removed + exited);
    state.ResumeTiming();
  }
  state.counters["close_ms"] = median(close);
  state.counters["floor_ms"] = median(floor);
  state.counters["close_ratio"] = median(close) / median(floor);
  state.counters["processes"] = static_cast<double>(processes_on_machine());
}
BENCHMARK(BM_CloseWorktreeSessionAgainstFloor)
    ->ArgName("unrelated")
    ->Arg(0)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
