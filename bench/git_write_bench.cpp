// Guarded git write costs on a real repository: the body of git_commit with
// 100 files modified, on 5,000 and 20,000 files, and one checkout identity
// lock acquire plus release (target <= 2 ms). The commit is timed against
// plain "git add -A" and "git commit" of the same edits in a twin
// repository, alternately in the same iterations: the counter
// "vs_git_add_commit" is our time over git's (target <= 2), "load_1m" the
// host's 1-minute load while it ran.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/commit_all/commit_all_changes.hpp"

#include "host_load.hpp"
#include "plain_git.hpp"
#include "seeded_repository.hpp"

namespace {

struct WriteBenchRepo {
  std::filesystem::path path;
  int file_count;
  WriteBenchRepo(std::string_view prefix, int files) : path(qz::bench::make_bench_folder(prefix)), file_count(files) {
    qz::bench::seed_repository(path, file_count);
    // The commits under measurement need an identity of their own.
    qz::bench::run_in(path, "git config user.name b && git config user.email b@b");
  }
  ~WriteBenchRepo() { std::filesystem::remove_all(path); }

  void modify_hundred(int round) const {
    qz::bench::modify_hundred_files(path, "round " + std::to_string(round), file_count);
  }
};

// Ours and plain git's twin, seeded alike.
struct WriteBenchPair {
  WriteBenchRepo ours;
  WriteBenchRepo plain;
  explicit WriteBenchPair(int files) : ours("qz-git-write-bench", files), plain("qz-git-write-plain", files) {}
};

// One pair per file count, made on first use.
WriteBenchPair& write_bench_pair(int files) {
  static std::map<int, std::unique_ptr<WriteBenchPair>> pairs;
  auto& pair = pairs[files];
  if (!pair) pair = std::make_unique<WriteBenchPair>(files);
  return *pair;
}

void BM_CommitAll100Modified(benchmark::State& state) {
  const auto& pair = write_bench_pair(static_cast<int>(state.range(0)));
  static int round = 0;  // every repetition must change the files again
  double ours = 0;
  double git = 0;
  double load = 0;
  for (auto _ : state) {
    ++round;
    load += qz::bench::one_minute_load();
    pair.ours.modify_hundred(round);
    pair.plain.modify_hundred(round);
    const std::string message = "bench " + std::to_string(round);
    git += qz::bench::time_plain_git(pair.plain.path, {"add", "-A"});
    git += qz::bench::time_plain_git(pair.plain.path, {"commit", "-q", "-m", message});
    const auto start = std::chrono::steady_clock::now();
    auto committed = qz::git::commit_all_changes(pair.ours.path, message);
    const double took = qz::bench::seconds_since(start);
    if (!committed.has_value()) state.SkipWithError(committed.error().message.c_str());
    state.SetIterationTime(took);
    ours += took;
  }
  state.counters["git_add_commit_ms"] = benchmark::Counter(git * 1000 / static_cast<double>(state.iterations()));
  state.counters["vs_git_add_commit"] = benchmark::Counter(git > 0 ? ours / git : 0);
  state.counters["load_1m"] = benchmark::Counter(load / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CommitAll100Modified)
    ->ArgName("files")
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_CheckoutLockAcquireRelease(benchmark::State& state) {
  const auto& repo = write_bench_pair(qz::bench::kSeededFileCount).ours;
  for (auto _ : state) {
    auto lock = qz::git::acquire_checkout_identity_lock(repo.path);
    if (!lock.has_value()) {
      state.SkipWithError(lock.error().raw.c_str());
      break;
    }
    auto released = qz::git::release_checkout_identity_lock(std::move(*lock));
    if (!released.has_value()) state.SkipWithError(released.error().message.c_str());
  }
}
BENCHMARK(BM_CheckoutLockAcquireRelease)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
