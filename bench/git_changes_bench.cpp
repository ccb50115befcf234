// Git panel costs on a real repository: the bare runner ("git rev-parse
// HEAD", target <= 5 ms), the light source-change inspection, and the
// change list get_git_changes answers on 5,000 and 20,000 files with 100
// modified. The change list is timed against plain "git status
// --porcelain=v2 -z" in the same iterations, alternately (right after the
// edits against the status we run, "git --no-optional-locks status
// --porcelain=v2 -z --untracked-files=all"): the counter "vs_git_status" is
// our time over git's (target <= 3). Read again of an unchanged checkout,
// right after the files were edited, and after one file was edited since the
// last read (target <= 2). "load_1m" is the machine's 1-minute load over
// the run (the mean of its first and last reading).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "git/changes/change_list.hpp"
#include "git/runner/git_runner.hpp"
#include "git/status/source_inspection.hpp"
#include "host_load.hpp"
#include "plain_git.hpp"
#include "seeded_repository.hpp"

namespace {

struct BenchRepo {
  std::filesystem::path path = qz::bench::make_bench_folder("qz-git-bench");
  explicit BenchRepo(int file_count) {
    qz::bench::seed_repository(path, file_count);
    qz::bench::modify_hundred_files(path, "changed", file_count);
    // As a checkout stands a while after its last commit: an index written
    // in the same second as its files makes every status read them all and
    // write the index again, until one in a later second settles it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    qz::bench::time_plain_git(path, {"status", "--porcelain=v2", "-z"});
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

// Plain "git status", which writes the index back once it refreshed it.
const std::vector<std::string> kPlainStatus = {"status", "--porcelain=v2", "-z"};

// The iteration time is ours alone; git's (`git_args`) runs in between,
// after `edit` (given the round's number) changed the checkout.
void measure_change_list_against_git_status(benchmark::State& state, int files,
                                            const std::function<void(const BenchRepo&, int)>& edit,
                                            const std::vector<std::string>& git_args = kPlainStatus) {
  const auto& repo = bench_repo(files);
  const double load_at_start = qz::bench::one_minute_load();
  double ours = 0;
  double git = 0;
  int round = 0;
  for (auto _ : state) {
    if (edit) edit(repo, ++round);
    git += qz::bench::time_plain_git(repo.path, git_args);
    const auto start = std::chrono::steady_clock::now();
    auto changes = qz::git::load_git_changes(repo.path);
    const double took = qz::bench::seconds_since(start);
    if (!changes || changes->unstaged_count != 100) state.SkipWithError("unexpected change list");
    state.SetIterationTime(took);
    ours += took;
  }
  state.counters["git_status_ms"] = benchmark::Counter(git * 1000 / static_cast<double>(state.iterations()));
  state.counters["vs_git_status"] = benchmark::Counter(git > 0 ? ours / git : 0);
  state.counters["load_1m"] = benchmark::Counter((load_at_start + qz::bench::one_minute_load()) / 2);
}

void BM_GetGitChanges100Modified(benchmark::State& state) {
  measure_change_list_against_git_status(state, static_cast<int>(state.range(0)), nullptr);
}
BENCHMARK(BM_GetGitChanges100Modified)
    ->ArgName("files")
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same right after an edit: the 100 files are written again before
// every iteration, so nothing read of an earlier listing still holds. Git's
// run is the status we run ourselves, which leaves the index as it was
// (neither it nor ours refreshes the index the edits made stale).
void BM_GetGitChangesRightAfterEdits100Modified(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  measure_change_list_against_git_status(
      state, files,
      [files](const BenchRepo& repo, int round) {
        qz::bench::modify_hundred_files(repo.path, "edited " + std::to_string(round % 2), files);
      },
      {"--no-optional-locks", "status", "--porcelain=v2", "-z", "--untracked-files=all"});
}
BENCHMARK(BM_GetGitChangesRightAfterEdits100Modified)
    ->ArgName("files")
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One file edited since the last read, as while an agent works: before
// every iteration one of the 100 modified files (the next in turn) gets new
// content, so the listing keeps its records and only that file moved.
void BM_GetGitChangesOneFileEdited(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  if (!qz::git::load_git_changes(bench_repo(files).path)) state.SkipWithError("the read before the edits failed");
  measure_change_list_against_git_status(state, files, [files](const BenchRepo& repo, int round) {
    const int modified = (round % 100) * (files / 100);  // modify_hundred_files' spacing
    std::ofstream(qz::bench::seeded_file(repo.path, modified)) << "one edit " << round << "\n";
  });
}
BENCHMARK(BM_GetGitChangesOneFileEdited)
    ->ArgName("files")
    ->Arg(5'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
