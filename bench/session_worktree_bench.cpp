// create_session and close_session of isolated (worktree) sessions, each
// against what git and the agent need for the same step in the same run:
//   - close with worktree removal at 1 and 5,000 files against
//     `git worktree remove` of an equal worktree plus the stand-in agent's
//     own exit (SIGTERM to reaped); target ratio <= 2;
//   - create in a worktree against `git worktree add` plus a spawn of the
//     stand-in agent (started to its first answer); target ratio <= 2;
//   - close and create with 200 live worktree sessions against the same call
//     with 3 live; target ratio <= 1.5;
//   - create in a worktree (1 file) until it answers, against `git worktree
//     add -b` plus an exec of the stand-in agent until its first line (the
//     Codex app-server's and the ACP agent's answers to "initialize", the
//     Claude CLI's version line), alternating; target ratio <= 2 for Codex
//     and OpenCode, Claude Code reported;
//   - 4 creates at once on 4 repositories, when each answers, against one
//     create and its locked part (from the lifecycle lock's grant to its
//     answer) in the same run, also with the repositories' files under a
//     clean filter (the new checkouts written and their indexes settled
//     through it); target: the 4th within one create plus 3x the locked
//     part, and <= 2x one create.
// The agents are the stand-in CLIs of the tests
// (tests/fakes/fake_claude_stream.sh as ~/.local/bin/claude, the fake_codex
// program as ~/.local/bin/codex, the fake_acp program as
// ~/.local/bin/opencode).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "worktree_session_rig.hpp"

namespace {

using namespace qz;
using Clock = bench::RigClock;
using bench::millis_since;
using Agent = bench::RigAgent;

// The rig of these benchmarks: the Codex and ACP stand-ins installed beside
// Claude's.
class SessionWorktreeRig : public bench::WorktreeSessionRig {
 public:
  explicit SessionWorktreeRig(bool five_thousand_files, Agent agent = Agent::kClaude, int projects = 1,
                              bool clean_filter = false)
      : WorktreeSessionRig(QZ_FAKE_CLAUDE_STREAM, {.folder = "qz-session-worktree-bench",
                                                   .fake_codex = QZ_FAKE_CODEX,
                                                   .fake_acp = QZ_FAKE_ACP,
                                                   .five_thousand_files = five_thousand_files,
                                                   .agent = agent,
                                                   .projects = projects,
                                                   .clean_filter = clean_filter}) {}
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Per round: one session created and closed (both timed), and beside them
// the git and agent yardsticks of the same step.
struct RoundFigures {
  std::vector<double> create, close, git_add, git_remove, agent_spawn, agent_exit;
};

bool run_round(SessionWorktreeRig& rig, int round, RoundFigures& figures) {
  auto start = Clock::now();
  const auto id = rig.create();
  if (!id) return false;
  figures.create.push_back(millis_since(start));
  start = Clock::now();
  if (!rig.close(*id)) return false;
  figures.close.push_back(millis_since(start));
  const std::string name = "round-" + std::to_string(round);
  figures.git_add.push_back(rig.timed_git_worktree_add(name));
  figures.git_remove.push_back(rig.timed_git_worktree_remove(name));
  figures.agent_spawn.push_back(rig.timed_agent_spawn());
  figures.agent_exit.push_back(rig.timed_agent_exit());
  return std::ranges::none_of(figures.git_add, [](double v) { return v < 0; }) &&
         std::ranges::none_of(figures.git_remove, [](double v) { return v < 0; });
}

void report_against_git(benchmark::State& state, const RoundFigures& figures) {
  const double close = median(figures.close);
  const double create = median(figures.create);
  const double close_yardstick = median(figures.git_remove) + median(figures.agent_exit);
  const double create_yardstick = median(figures.git_add) + median(figures.agent_spawn);
  state.counters["close_ms"] = close;
  state.counters["git_remove_plus_exit_ms"] = close_yardstick;
  state.counters["close_ratio"] = close / close_yardstick;
  state.counters["create_ms"] = create;
  state.counters["git_add_plus_spawn_ms"] = create_yardstick;
  state.counters["create_ratio"] = create / create_yardstick;
}

void run_against_git(benchmark::State& state, bool five_thousand_files) {
  SessionWorktreeRig rig(five_thousand_files);
  RoundFigures figures;
  int round = 0;
  for (auto _ : state) {
    if (!run_round(rig, round++, figures)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
  }
  report_against_git(state, figures);
}

void BM_WorktreeSessionAgainstGit1File(benchmark::State& state) { run_against_git(state, false); }
BENCHMARK(BM_WorktreeSessionAgainstGit1File)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void BM_WorktreeSessionAgainstGit5000Files(benchmark::State& state) { run_against_git(state, true); }
BENCHMARK(BM_WorktreeSessionAgainstGit5000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Create and close of one more session while `live` worktree sessions stay
// open; the figures of 3 live sessions are measured first in the same run.
void BM_WorktreeSessionWithManyLive(benchmark::State& state) {
  SessionWorktreeRig rig(false);
  constexpr int kRounds = 6;
  auto measure = [&](RoundFigures& figures) {
    for (int round = 0; round < kRounds; ++round) {
      auto start = Clock::now();
      const auto id = rig.create();
      if (!id) return false;
      figures.create.push_back(millis_since(start));
      start = Clock::now();
      if (!rig.close(*id)) return false;
      figures.close.push_back(millis_since(start));
    }
    return true;
  };
  auto open_until = [&](int count, int& open) {
    for (; open < count; ++open) {
      if (!rig.create()) return false;
    }
    return true;
  };
  RoundFigures few;
  RoundFigures many;
  for (auto _ : state) {
    int open = 0;
    if (!open_until(3, open) || !measure(few) || !open_until(200, open) || !measure(many)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
  }
  state.counters["close_3_ms"] = median(few.close);
  state.counters["close_200_ms"] = median(many.close);
  state.counters["close_ratio"] = median(many.close) / median(few.close);
  state.counters["create_3_ms"] = median(few.create);
  state.counters["create_200_ms"] = median(many.create);
  state.counters["create_ratio"] = median(many.create) / median(few.create);
}
BENCHMARK(BM_WorktreeSessionWithManyLive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The agent a row's argument names: 0 Codex, 1 Claude Code, 2 OpenCode.
Agent agent_of(const benchmark::State& state) {
  switch (state.range(0)) {
    case 0:
      return Agent::kCodex;
    case 1:
      return Agent::kClaude;
    default:
      return Agent::kOpenCode;
  }
}

// (a) Per round, alternating: one create until it answers (timed; the
// session closed untimed), then `git worktree add -b` and the agent's exec
// to its first line (timed). With "cold", the Codex CLI is a new file to the
// core before each create, so its look-up runs it for its version as the
// first create after a minute does.
void BM_CreateUntilAnswerAgainstFloor(benchmark::State& state) {
  SessionWorktreeRig rig(false, agent_of(state));
  const bool cold = state.range(1) != 0;
  std::vector<double> create;
  std::vector<double> git_add;
  std::vector<double> first_line;
  int round = 0;
  for (auto _ : state) {
    if (cold) rig.renew_codex();
    const auto start = Clock::now();
    const auto id = rig.create();
    if (!id) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    create.push_back(millis_since(start));
    if (!rig.close(*id)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    const std::string name = "floor-" + std::to_string(round++);
    git_add.push_back(rig.timed_git_worktree_add(name));
    first_line.push_back(rig.timed_agent_first_line());
    (void)rig.timed_git_worktree_remove(name);
    if (git_add.back() < 0 || first_line.back() < 0) {
      state.SkipWithError("the floor's git or agent run failed");
      return;
    }
  }
  const double floor = median(git_add) + median(first_line);
  state.counters["create_ms"] = median(create);
  state.counters["git_add_ms"] = median(git_add);
  state.counters["agent_first_line_ms"] = median(first_line);
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = median(create) / floor;
}
BENCHMARK(BM_CreateUntilAnswerAgainstFloor)
    ->ArgNames({"agent", "cold"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// (b) Per round: one create alone (timed, then closed), its locked part
// (timed, then closed), then 4 creates started at once on 4 repositories,
// each answer's time from the start (then all closed). With "clean_filter"
// the repositories' files are under a clean filter.
void BM_FourConcurrentCreates(benchmark::State& state) {
  constexpr int kCreates = 4;
  SessionWorktreeRig rig(false, agent_of(state), kCreates, state.range(1) != 0);
  std::vector<double> one;
  std::vector<double> locked;
  std::vector<std::vector<double>> answers(kCreates);
  auto close_all = [&](const std::vector<std::optional<std::string>>& ids) {
    bool all = true;
    for (const auto& id : ids) all = id && rig.close(*id) && all;
    return all;
  };
  for (auto _ : state) {
    auto start = Clock::now();
    const auto single = rig.create();
    one.push_back(millis_since(start));
    std::optional<std::string> locked_id;
    locked.push_back(rig.timed_locked_part(locked_id));
    if (!close_all({single, locked_id}) || locked.back() < 0) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    std::vector<std::future<std::pair<std::optional<std::string>, double>>> running;
    start = Clock::now();
    for (int index = 0; index < kCreates; ++index) {
      running.push_back(std::async(std::launch::async, [&rig, index, start] {
        auto id = rig.create(index);
        return std::pair(std::move(id), millis_since(start));
      }));
    }
    std::vector<std::optional<std::string>> ids;
    std::vector<double> times;
    for (auto& one_running : running) {
      auto [id, at] = one_running.get();
      ids.push_back(std::move(id));
      times.push_back(at);
    }
    std::sort(times.begin(), times.end());
    for (int index = 0; index < kCreates; ++index) answers[index].push_back(times[index]);
    if (!close_all(ids)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
  }
  const double single = median(one);
  const double locked_part = median(locked);
  for (int index = 0; index < kCreates; ++index) {
    state.counters["answer_" + std::to_string(index + 1) + "_ms"] = median(answers[index]);
  }
  state.counters["one_create_ms"] = single;
  state.counters["locked_part_ms"] = locked_part;
  state.counters["fourth_vs_one"] = median(answers[kCreates - 1]) / single;
  state.counters["fourth_vs_one_plus_3_locked"] = median(answers[kCreates - 1]) / (single + 3 * locked_part);
}
BENCHMARK(BM_FourConcurrentCreates)
    ->ArgNames({"claude", "clean_filter"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
