// Git panel costs on a real repository: the bare runner ("git rev-parse
// HEAD", target <= 5 ms), the light source-change inspection and the
// change list get_git_changes answers (target <= 300 ms median), both on
// 5,000 files with 100 modified.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "git/changes/change_list.hpp"
#include "git/runner/git_runner.hpp"
#include "git/status/source_inspection.hpp"

namespace {

struct BenchRepo {
  std::filesystem::path path;
  BenchRepo() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-git-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    for (int i = 0; i < 5'000; ++i) {
      const auto file = path / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt");
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << "line " << i << "\n";
    }
    const std::string quoted = "'" + path.string() + "'";
    std::system(("cd " + quoted + " && git init -q -b main && git add -A && git -c user.name=b -c user.email=b@b "
                 "commit -q -m seed")
                    .c_str());
    for (int i = 0; i < 5'000; i += 50) {
      std::ofstream(path / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt")) << "changed\n";
    }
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
