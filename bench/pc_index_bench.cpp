// Indexing a project's workspace: the bootstrap pass over a synthetic git
// repository of 10,000 files (listing, hashing, the generic provider and the
// store writes), a one-file incremental job on the indexed store, and the
// listing alone, cold (every file hashed) and warm (known fingerprints
// reused).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/runtime/runtime.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/evidence/generic_provider.hpp"
#include "project_context/provider_pass.hpp"
#include "project_context/workspace/workspace_listing.hpp"
#include "seeded_repository.hpp"
#include "support/block_on.hpp"

namespace {

using namespace qz::project_context;

constexpr int kFiles = 10'000;

// Both folders are made by the member initializers, before the constructor body fills the first.
// The stores have a folder of their own, so index files are not written among the files being
// listed.
struct Workspace {
  std::filesystem::path root = qz::bench::make_bench_folder("pc-index-bench");
  std::filesystem::path stores = qz::bench::make_bench_folder("pc-index-stores");
  ContextScope scope;
  Workspace() {
    qz::bench::seed_repository(root, kFiles);
    auto identified = identify_context_scope(root.string(), std::nullopt);
    // No benchmark here can run without a scope, so the process ends.
    if (!identified.has_value()) std::abort();
    scope = *identified;
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::remove_all(stores, ignored);
  }
};

// Built at the first call and shared by all benchmarks, so the 10,000 files are written once.
// Every benchmark calls it before its loop, which keeps the seeding out of the timings. A file
// changed by one benchmark stays changed for those that run after it.
Workspace& workspace() {
  static Workspace* const kWorkspace = new Workspace();
  return *kWorkspace;
}

// Empties the store folder before the manager is made, so the manager starts without an earlier
// index and a bootstrap has all its work to do. The project context is switched on through the
// override rather than through settings on the machine.
std::shared_ptr<ContextManager> fresh_manager(const std::filesystem::path& stores) {
  std::error_code ignored;
  std::filesystem::remove_all(stores, ignored);
  qz::settings::ProjectContextConfig config;
  config.enabled = true;
  ContextManagerOptions options;
  options.config_override = config;
  options.store_root = stores;
  auto manager = std::make_shared<ContextManager>(options);
  manager->acquire_registry_entry(workspace().scope);
  return manager;
}

void BM_BootstrapTenThousandFiles(benchmark::State& state) {
  auto runtime = qz::rt::Runtime::start(2);
  auto& ws = workspace();
  std::uint32_t indexed = 0;
  for (auto _ : state) {
    // Clearing the old store and making the manager are left out of the time. The manager is local
    // to the iteration, so the previous one's handle is gone before its folder is emptied.
    state.PauseTiming();
    auto manager = fresh_manager(ws.stores);
    state.ResumeTiming();
    auto outcome = qz::testing::block_on(
        runtime->executor(), run_full_index_pass(manager, ws.scope, "job-bench", qz::sync::CancellationToken(),
                                                 JobKind::kBootstrap));
    // Kept from the last pass and shown as a counter, so a pass that covered too few files can be
    // told from a fast one.
    indexed = outcome.indexed_files;
  }
  state.counters["indexed_files"] = indexed;
}
// Two iterations are fixed because each is a full pass. Wall-clock time counts because the work
// runs on the runtime's executor while this thread blocks.
BENCHMARK(BM_BootstrapTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_OneFileIncrementalJob(benchmark::State& state) {
  auto runtime = qz::rt::Runtime::start(2);
  auto& ws = workspace();
  // The bootstrap below runs once before the loop, so each timed job meets a store that is already
  // indexed.
  auto manager = fresh_manager(ws.stores);
  (void)qz::testing::block_on(runtime->executor(), run_full_index_pass(manager, ws.scope, "job-bench",
                                                                       qz::sync::CancellationToken(),
                                                                       JobKind::kBootstrap));
  int round = 0;
  const std::string changed = "d0/f0.txt";
  for (auto _ : state) {
    state.PauseTiming();
    // The round number makes the content differ every time, "changed 1", then "changed 2", so the
    // file's hash changes too. The stream is a temporary and closes at the end of the statement,
    // so the text is written out before the job reads it.
    std::ofstream(ws.root / changed) << "changed " << ++round << "\n";
    state.ResumeTiming();
    (void)qz::testing::block_on(runtime->executor(),
                                run_incremental_pass(manager, ws.scope, "job-one", {changed},
                                                     qz::sync::CancellationToken()));
  }
}
BENCHMARK(BM_OneFileIncrementalJob)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The generic provider alone over the listing, its text evidence cache
// filled by an earlier run (as in an incremental job).
void BM_GenericScanWarm(benchmark::State& state) {
  auto& ws = workspace();
  qz::settings::ProjectContextConfig config;
  const auto listing = list_workspace_files(ws.scope, config, {}, qz::sync::CancellationToken(), 25000);
  TextEvidenceCache cache;
  const ProviderContext request{ws.scope, {}, std::chrono::milliseconds(0), false};
  (void)collect_generic_evidence(request, listing, &cache, qz::sync::CancellationToken());
  std::size_t claims = 0;
  // The claim count is stored outside the loop and reported, so the result of the scan is used.
  for (auto _ : state) claims = collect_generic_evidence(request, listing, &cache, qz::sync::CancellationToken()).claims.size();
  state.counters["claims"] = static_cast<double>(claims);
}
BENCHMARK(BM_GenericScanWarm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ListingCold(benchmark::State& state) {
  auto& ws = workspace();
  qz::settings::ProjectContextConfig config;
  std::size_t files = 0;
  // The empty fingerprint map is passed anew each time, so one iteration gains nothing from the
  // last. Cold refers to the fingerprints alone; the system may still have the files in its cache.
  for (auto _ : state) files = list_workspace_files(ws.scope, config, {}, qz::sync::CancellationToken(), 25000).files.size();
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ListingCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ListingWarm(benchmark::State& state) {
  auto& ws = workspace();
  qz::settings::ProjectContextConfig config;
  FingerprintMap known;
  // The loop runs over a data member of the returned temporary, which C++ keeps alive until the
  // loop ends. The map is keyed by path and is filled before timing starts.
  for (const auto& file : list_workspace_files(ws.scope, config, {}, qz::sync::CancellationToken(), 25000).files) {
    known.insert_or_assign(file.path, FileFingerprint{file.size, file.mtime_ms, file.content_hash});
  }
  std::uint64_t read = 0;
  // The files do not change between iterations, so the counter shows how many had to be read
  // despite their known fingerprints.
  for (auto _ : state) read = list_workspace_files(ws.scope, config, known, qz::sync::CancellationToken(), 25000).files_read;
  state.counters["files_read"] = static_cast<double>(read);
}
BENCHMARK(BM_ListingWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
