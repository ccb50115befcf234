// Git panel costs on a real repository: the bare runner ("git rev-parse
// HEAD", target <= 5 ms), the light source-change inspection, and the
// change list get_git_changes answers on 5,000 and 20,000 files with 100
// modified. The change list is timed against plain "git status
// --porcelain=v2 -z" in the same iterations, alternately: the counter
// "vs_git_status" is our time over git's (target <= 3). Read again of an
// unchanged checkout, and right after the files were edited.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "git/changes/change_list.hpp"
#include "git/runner/git_runner.hpp"
#include "git/status/source_inspection.hpp"

#include "plain_git.hpp"
#include "seeded_repository.hpp"

namespace {

struct BenchRepo {
  std::filesystem::path path = qz::bench::make_bench_folder("qz-git-bench");
  explicit BenchRepo(int file_count) {
    qz::bench::seed_repository(path, file_count);
    qz::bench::modify_hundred_files(path, "changed", file_count);
  }
  ~BenchRepo() { std::filesystem::remove_all(path); }
};

BenchRepo& bench_repo(int file_count = qz::bench::kSeededFileCount) {
  static std::map<int, std::unique_ptr<BenchRepo>> repos;
  auto& repo = repos[file_count];
  if (!repo) repo = std::make_unique<BenchRepo>(file_count);
  return *repo;
}

void BM_RunnerRevParseHead(benchmark::State& state) {
  const auto& repo = bench_repo();
  for (auto _ : state) {
    auto run = qz::git::run_contained_git({.folder = repo.path, .args = {"rev-parse", "HEAD"}}, qz::git::kGitReadLimit);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_RunnerRevParseHead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LightSourceChanges5000Files100Modified(benchmark::State& state) {
  const auto& repo = bench_repo();
  for (auto _ : state) {
    auto changes = qz::git::inspect_worktree_source_changes_light(repo.path);
    if (!changes || changes->total_count != 100) state.SkipWithError("unexpected inspection result");
  }
}
BENCHMARK(BM_LightSourceChanges5000Files100Modified)->Unit(benchmark::kMillisecond)->UseRealTime();

// The iteration time is ours alone; git's runs in between.
void measure_change_list_against_git_status(benchmark::State& state, bool edit_before_each) {
  const int files = static_cast<int>(state.range(0));
  const auto& repo = bench_repo(files);
  double ours = 0;
  double git = 0;
  int round = 0;
  for (auto _ : state) {
    if (edit_before_each) qz::bench::modify_hundred_files(repo.path, "edited " + std::to_string(++round % 2), files);
    git += qz::bench::time_plain_git(repo.path, {"status", "--porcelain=v2", "-z"});
    const auto start = std::chrono::steady_clock::now();
    auto changes = qz::git::load_git_changes(repo.path);
    const double took = qz::bench::seconds_since(start);
    if (!changes || changes->unstaged_count != 100) state.SkipWithError("unexpected change list");
    state.SetIterationTime(took);
    ours += took;
  }
  state.counters["git_status_ms"] = benchmark::Counter(git * 1000 / static_cast<double>(state.iterations()));
  state.counters["vs_git_status"] = benchmark::Counter(git > 0 ? ours / git : 0);
}

void BM_GetGitChanges100Modified(benchmark::State& state) { measure_change_list_against_git_status(state, false); }
BENCHMARK(BM_GetGitChanges100Modified)
    ->ArgName("files")
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same right after an edit: the 100 files are written again before
// every iteration, so nothing read of an earlier listing still holds.
void BM_GetGitChangesRightAfterEdits100Modified(benchmark::State& state) {
  measure_change_list_against_git_status(state, true);
}
BENCHMARK(BM_GetGitChangesRightAfterEdits100Modified)
    ->ArgName("files")
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
