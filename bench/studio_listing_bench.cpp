// The studio's client listing on a cabinet of 500 clients and 10,000
// document files, and one client's detail with 2,000 documents, warm.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

// The constructor writes a cabinet to a temporary folder, and both benchmarks then only read it,
// so one seeding serves all their iterations. One shape is wide, with many clients of 20 files
// each, the other deep, with a single client holding 2,000 files.
struct SeededCabinet {
  qz::testing::ScopedTempDir temp;
  std::string root;

  SeededCabinet(int clients, int files_per_client) {
    root = qz::practice::create_cabinet(temp.path().string(), "Bench", "generic").value().root;
    for (int c = 0; c < clients; ++c) {
      const std::string name = "Client " + std::to_string(c);
      (void)qz::practice::create_client(root, name);
      // Clients 0, 5, 10 and so on get a case, which makes 100 of the 500.
      if (c % 5 == 0) (void)qz::practice::create_case(root, name, std::string("C-") + std::to_string(c));
      for (int f = 0; f < files_per_client; ++f) {
        // The client must exist first, since the stream opens a file inside its folder. The
        // temporary stream closes at the end of the statement, so no handles pile up.
        std::ofstream(std::filesystem::path(root) / name / ("document " + std::to_string(f) + ".docx")) << "x";
      }
    }
  }
};

void BM_ListClients500(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; static
  // keeps the 10,000 files from being written again.
  static SeededCabinet cabinet(500, 20);
  for (auto _ : state) {
    auto clients = qz::practice::list_clients(cabinet.root);
    if (!clients || clients->size() != 500) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(clients);
  }
}
BENCHMARK(BM_ListClients500)->Unit(benchmark::kMillisecond);

void BM_GetClient2000Files(benchmark::State& state) {
  static SeededCabinet cabinet(1, 2000);
  for (auto _ : state) {
    auto detail = qz::practice::get_client(cabinet.root, "Client 0");
    // Client 0 also has a case, as 0 is divisible by 5, so this count holds only while a case adds
    // no document.
    if (!detail || detail->documents.size() != 2000) state.SkipWithError("detail failed");
    benchmark::DoNotOptimize(detail);
  }
}
BENCHMARK(BM_GetClient2000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
