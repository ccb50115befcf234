// Start-up cost of the main database on a file that is already current: the
// whole schema run repeats at every start, so this is what each launch pays.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "storage/database.hpp"

namespace {

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-storage-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  [[nodiscard]] std::string db_path() const { return (path_ / "quillarbor.db").string(); }
  [[nodiscard]] bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

void BM_OpenMigratedDatabase(benchmark::State& state) {
  BenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  {
    auto first = qz::storage::open_main_database(dir.db_path());
    if (!first.has_value()) {
      state.SkipWithError(first.error().display().c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto db = qz::storage::open_main_database(dir.db_path());
    if (!db.has_value()) {
      state.SkipWithError(db.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_OpenMigratedDatabase)->Unit(benchmark::kMillisecond);

// For comparison: the first start on a new file, which creates everything.
void BM_CreateNewDatabase(benchmark::State& state) {
  BenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  int file = 0;
  for (auto _ : state) {
    auto db = qz::storage::open_main_database(dir.db_path() + "." + std::to_string(file++));
    if (!db.has_value()) {
      state.SkipWithError(db.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_CreateNewDatabase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
