// The disk admission of a session whose project is a git checkout (the
// common-directory look-up, the filesystem identities and one free-space
// query per filesystem): target <= 15 ms median. Beside it, the walk rate
// of directory_tree_bytes over a 5,000-file worktree (files per second).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "worktree/disk/admission.hpp"
#include "worktree/disk/disk_space.hpp"

#include "seeded_repository.hpp"

namespace {

struct AdmissionBenchRepo {
  std::filesystem::path home;
  std::filesystem::path project;
  AdmissionBenchRepo() {
    home = qz::bench::make_bench_folder("qz-admission-bench");
    ::setenv("QUILLARBOR_HOME", home.c_str(), 1);
    ::setenv("QUILLARBOR_APP_DATA_DIR", (home / "data").c_str(), 1);
    project = home / "project";
    qz::bench::seed_repository(project);
  }
  ~AdmissionBenchRepo() { std::filesystem::remove_all(home); }
};

AdmissionBenchRepo& admission_bench_repo() {
  static AdmissionBenchRepo repo;
  return repo;
}

void BM_AdmitSessionInGitCheckout(benchmark::State& state) {
  auto& repo = admission_bench_repo();
  for (auto _ : state) {
    // A short disk is an answer too: only a failure to measure stops the run.
    auto admitted = qz::worktree::admit_session_disk_space(repo.project, "worktree");
    if (!admitted && !admitted.error().starts_with("lowDiskSpace:")) {
      state.SkipWithError(admitted.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(admitted);
  }
}
BENCHMARK(BM_AdmitSessionInGitCheckout)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_DirectoryTreeBytes5000Files(benchmark::State& state) {
  auto& repo = admission_bench_repo();
  for (auto _ : state) {
    auto bytes = qz::worktree::directory_tree_bytes(repo.project);
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * qz::bench::kSeededFileCount);
}
BENCHMARK(BM_DirectoryTreeBytes5000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
