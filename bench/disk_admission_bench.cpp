// The disk admission of a session whose project is a git checkout (the
// common-directory look-up, the filesystem identities and one free-space
// query per filesystem): target <= 15 ms median. Beside it, the walk rate
// of directory_tree_bytes over a 5,000-file worktree (files per second).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "worktree/disk/admission.hpp"
#include "worktree/disk/disk_space.hpp"

namespace {

struct AdmissionBenchRepo {
  std::filesystem::path home;
  std::filesystem::path project;
  AdmissionBenchRepo() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-admission-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    ::setenv("QUILLARBOR_HOME", home.c_str(), 1);
    ::setenv("QUILLARBOR_APP_DATA_DIR", (home / "data").c_str(), 1);
    project = home / "project";
    for (int i = 0; i < 5'000; ++i) {
      const auto file = project / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt");
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << "line " << i << "\n";
    }
    std::system(("cd '" + project.string() +
                 "' && git init -q -b main && git add -A && git -c user.name=b -c user.email=b@b commit -q -m seed "
                 ">/dev/null 2>&1")
                    .c_str());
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
  state.SetItemsProcessed(state.iterations() * 5'000);
}
BENCHMARK(BM_DirectoryTreeBytes5000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
