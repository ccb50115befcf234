// Command gate tree cost: from the start of the contained helper (this
// program's own executable in its gate mode) to a released `/bin/sh -c true`
// reporting its exit, the tree then stopped and proven empty. Target: 15 ms
// median.

#include <benchmark/benchmark.h>

#include <string>

#include "orchestration/gates/command_gate_tree.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

void BM_GateTreeTrueToEmpty(benchmark::State& state) {
  qz::testing::ScopedTempDir dir;
  for (auto _ : state) {
    auto tree = qz::orchestration::CommandGateTree::start(
        {.executable = QZ_QUILLARBOR_EXE, .command_line = "true", .cwd = dir.path()});
    if (!tree) {
      state.SkipWithError(tree.error().c_str());
      return;
    }
    auto out = tree->take_stdout();
    auto err = tree->take_stderr();
    if (!tree->exec() || !tree->release()) {
      state.SkipWithError("the helper did not start");
      return;
    }
    auto end = tree->wait_exit(std::chrono::seconds(10));
    if (!end || !*end || (*end)->exit_code != 0) {
      state.SkipWithError("the shell did not report its exit");
      return;
    }
    if (auto stopped = tree->terminate(); !stopped) {
      state.SkipWithError(stopped.error().c_str());
      return;
    }
    auto members = tree->count_members();
    if (!members || *members != 0) {
      state.SkipWithError("the tree is not empty");
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_GateTreeTrueToEmpty)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
