// Git panel costs on a real repository: the bare runner ("git rev-parse
// HEAD", target <= 5 ms), the light source-change inspection and the
// change list get_git_changes answers (target <= 300 ms median), both on
// 5,000 files with 100 modified.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "git/changes/change_list.hpp"
#include "git/runner/git_runner.hpp"
#include "git/status/source_inspection.hpp"

#include "seeded_repository.hpp"

namespace {

struct BenchRepo {
  std::filesystem::path path = qz::bench::make_bench_folder("qz-git-bench");
  BenchRepo() {
    qz::bench::seed_repository(path);
    qz::bench::modify_hundred_files(path, "changed");
  }
  ~BenchRepo() { std::filesystem::remove_all(path); }
};

BenchRepo& bench_repo() {
  static BenchRepo repo;
  return repo;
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

void BM_GetGitChanges5000Files100Modified(benchmark::State& state) {
  const auto& repo = bench_repo();
  for (auto _ : state) {
    auto changes = qz::git::load_git_changes(repo.path);
    if (!changes || changes->unstaged_count != 100) state.SkipWithError("unexpected change list");
  }
}
BENCHMARK(BM_GetGitChanges5000Files100Modified)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
