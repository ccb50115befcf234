// One title change through the body the save_project_task command runs on a
// shared 60-task board: the board's context read, a sequence reserved, the
// operation built, sealed and signed, and one commit of the outbox row, the
// board state and the folder's rows; no network. Target p50 <= 5 ms. Then
// the flush of 100 queued operations to the loopback cloud, reported as
// operations per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "remote/task_share/edits/outbox_flush.hpp"
#include "remote/task_share/edits/shared_task_edits.hpp"
#include "shared_board_devices.hpp"

namespace {

using namespace qz;

constexpr int kBoardTasks = 60;

project_tasks::ProjectTask stored_task(bench::SharedBoard& board, int n) {
  return project_tasks::get_project_task(*board.owner.database, bench::task_id(n)).value().value();
}

void BM_SharedTitleChange(benchmark::State& state) {
  bench::SharedBoard board;
  if (auto failed = board.share_and_join(kBoardTasks); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  std::vector<double> millis;
  int round = 0;
  for (auto _ : state) {
    project_tasks::ProjectTask task = stored_task(board, 1 + round % kBoardTasks);
    task.title = "Renamed " + std::to_string(round++);
    const auto start = std::chrono::steady_clock::now();
    auto saved = board.run(remote::require_v2_board(board.owner.context(), board.owner.database, task, 5000));
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!saved || !saved->shared) {
      state.SkipWithError(saved ? "not shared" : saved.error().c_str());
      return;
    }
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  state.counters["p95_ms"] = millis[millis.size() * 95 / 100];
}
BENCHMARK(BM_SharedTitleChange)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_OutboxFlush(benchmark::State& state) {
  bench::SharedBoard board;
  if (auto failed = board.share_and_join(kBoardTasks); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  int round = 0;
  double sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) {
      project_tasks::ProjectTask task = stored_task(board, 1 + i % kBoardTasks);
      task.title = "Queued " + std::to_string(round++);
      auto saved = board.run(remote::require_v2_board(board.owner.context(), board.owner.database, task, 5000));
      if (!saved) {
        state.SkipWithError(saved.error().c_str());
        return;
      }
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto flushed = board.run(remote::flush_task_share_outbox(board.owner.context(), board.owner.locks,
                                                             board.owner.database, board.board_id));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!flushed) {
      state.SkipWithError(flushed.error().c_str());
      return;
    }
    sent += static_cast<double>(flushed->accepted_operations);
  }
  state.counters["flush_ops_per_s"] = sent / seconds;
}
BENCHMARK(BM_OutboxFlush)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
