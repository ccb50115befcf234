// The build signature a loop run takes between its steps: a 20,000-file
// project (200 folders of 100 files, with a node_modules tree beside them
// that the walk skips) signed warm, through the function the
// workspace_build_signature command calls (target <= 150 ms).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "seeded_repository.hpp"
#include "terminal/loops/build_signature.hpp"

namespace {

using namespace qz;

constexpr int kProjectFiles = 20'000;

struct SignedProject {
  std::filesystem::path folder = bench::make_bench_folder("qz-build-signature-bench");
  std::filesystem::path project = folder / "project";

  SignedProject() {
    for (int i = 0; i < kProjectFiles; ++i) {
      const auto file = project / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".ts");
      if (i % 100 == 0) std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << i;
    }
    for (int i = 0; i < 1'000; ++i) {
      const auto file = project / "node_modules" / ("m" + std::to_string(i / 100)) / "index.js";
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << i;
    }
  }
  ~SignedProject() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void BM_WorkspaceBuildSignature20000Files(benchmark::State& state) {
  static SignedProject signed_project;
  const std::string first = terminal::compute_workspace_build_signature(signed_project.project);  // warms the caches
  for (auto _ : state) {
    const std::string signature = terminal::compute_workspace_build_signature(signed_project.project);
    if (signature != first) state.SkipWithError("the signature moved on an unchanged project");
    benchmark::DoNotOptimize(signature);
  }
  state.counters["files"] = kProjectFiles;
}
BENCHMARK(BM_WorkspaceBuildSignature20000Files)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
