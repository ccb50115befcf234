// Guarded git write costs on a real repository of 5,000 files: the body of
// git_commit with 100 files modified (target <= 500 ms median), and one
// checkout identity lock acquire plus release (target <= 2 ms).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/commit_all/commit_all_changes.hpp"

#include "seeded_repository.hpp"

namespace {

struct WriteBenchRepo {
  std::filesystem::path path = qz::bench::make_bench_folder("qz-git-write-bench");
  WriteBenchRepo() {
    qz::bench::seed_repository(path);
    // The commits under measurement need an identity of their own.
    qz::bench::run_in(path, "git config user.name b && git config user.email b@b");
  }
  ~WriteBenchRepo() { std::filesystem::remove_all(path); }

  void modify_hundred(int round) const { qz::bench::modify_hundred_files(path, "round " + std::to_string(round)); }
};

WriteBenchRepo& write_bench_repo() {
  static WriteBenchRepo repo;
  return repo;
}

void BM_CommitAll5000Files100Modified(benchmark::State& state) {
  const auto& repo = write_bench_repo();
  static int round = 0;  // every repetition must change the files again
  for (auto _ : state) {
    state.PauseTiming();
    repo.modify_hundred(++round);
    state.ResumeTiming();
    auto committed = qz::git::commit_all_changes(repo.path, "bench " + std::to_string(round));
    if (!committed.has_value()) state.SkipWithError(committed.error().message.c_str());
  }
}
BENCHMARK(BM_CommitAll5000Files100Modified)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckoutLockAcquireRelease(benchmark::State& state) {
  const auto& repo = write_bench_repo();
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
