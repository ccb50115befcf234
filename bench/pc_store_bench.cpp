// A project's context store as indexing fills it: 10,000 files and 30,000
// claims with evidence and full-text rows written into a fresh store, then the
// two reads a packet compilation makes most (a three-term prefix search and a
// one-path claim lookup) and the checked open of the filled store.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pc_seeded_store.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/store_integrity.hpp"
#include "project_context/store/store_recovery.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

using qz::project_context::ContextStore;
using qz::project_context::IndexedFile;
using qz::project_context::StoredClaim;

using qz::project_context::bench::file_path;
using qz::project_context::bench::kFiles;
using qz::project_context::bench::make_claims;
using qz::project_context::bench::make_files;

// Removes what an earlier pass left, so the store starts empty. The folder is then gone, and the
// benchmarks count on ContextStore::open to create it.
std::shared_ptr<ContextStore> open_store(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  return *ContextStore::open((folder / "project-context.sqlite3").string());
}

// Indexing writes in batches of one provider pass.
template <class T>
std::vector<std::vector<T>> in_batches(const std::vector<T>& items) {
  constexpr std::size_t kBatch = 1000;
  std::vector<std::vector<T>> batches;
  for (std::size_t i = 0; i < items.size(); i += kBatch) {
    // The bound keeps the last batch within the list: 2,500 items give 1,000, 1,000 and 500, and
    // an empty list gives no batch.
    batches.emplace_back(items.begin() + i, items.begin() + std::min(items.size(), i + kBatch));
  }
  return batches;
}

// Constructing one generates all the rows, so the write benchmark does it before its loop and
// times the writes without it.
struct IndexBatches {
  std::vector<std::vector<IndexedFile>> files = in_batches(make_files());
  std::vector<std::vector<StoredClaim>> claims = in_batches(make_claims());
};

// Makes 10 file calls, then 30 claim calls. The files are given the scope here while the claims
// bring their own, so "p" and "w" must match what make_claims sets.
void write_index(ContextStore& store, const IndexBatches& batches) {
  for (const auto& batch : batches.files) (void)qz::project_context::upsert_scope_files(store, "p", "w", batch);
  for (const auto& batch : batches.claims) (void)qz::project_context::upsert_claims(store, batch);
}

// The folder is declared before the store because the store's path is taken from it during
// construction.
struct FilledStore {
  qz::testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
  FilledStore() : store(open_store(dir.path() / "filled")) { write_index(*store, IndexBatches{}); }
};

// Fills the store on the first call and hands out the same one afterwards. The library enters a
// benchmark function many times, for its repetitions and to settle the iteration count, and would
// otherwise pay for a full index on each entry.
FilledStore& filled() {
  static FilledStore* const kFilled = new FilledStore();
  return *kFilled;
}

// Opening is part of the timed pass, and so is removing the store of the pass before, which was
// released when that pass ended.
void BM_WriteFullIndex(benchmark::State& state) {
  const IndexBatches batches;
  qz::testing::ScopedTempDir dir;
  for (auto _ : state) {
    auto store = open_store(dir.path() / "fresh");
    write_index(*store, batches);
  }
}
BENCHMARK(BM_WriteFullIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchThreeTerms(benchmark::State& state) {
  auto& store = *filled().store;
  std::size_t found = 0;
  for (auto _ : state) {
    found += qz::project_context::search_claims_text(store, "p", "w", "parser socket config", 40).size();
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_SearchThreeTerms)->Unit(benchmark::kMillisecond)->Repetitions(20)->ReportAggregatesOnly(false);

void BM_OnePathClaimLookup(benchmark::State& state) {
  auto& store = *filled().store;
  int i = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    // Moves to another file on each pass and starts over after 10,000, so the figure does not rest
    // on one repeated path.
    found += qz::project_context::read_claims_for_paths(store, "p", "w", {file_path(i++ % kFiles)}, 20).size();
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_OnePathClaimLookup)->Unit(benchmark::kMicrosecond)->Repetitions(20)->ReportAggregatesOnly(false);

// Measures a second open beside the one that the filled store keeps for the whole run.
void BM_CheckedOpenOfTheFilledStore(benchmark::State& state) {
  const std::string path = filled().store->path();
  for (auto _ : state) {
    auto connection = qz::project_context::open_checked_store(path);
    benchmark::DoNotOptimize(connection.has_value());
  }
}
BENCHMARK(BM_CheckedOpenOfTheFilledStore)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
