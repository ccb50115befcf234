// The cost of one merge-handover ledger advance through the store (the state
// read, the compare-and-swap update and the read-back of the whole run) on a
// real main database file that already holds a few thousand runs; target
// 2 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "git/handover/store/merge_handover_store.hpp"
#include "storage/database.hpp"

namespace {

// Serves both as the number of seeded rows and as the iteration count, since an iteration uses up
// one run. The benchmark makes a temporary folder, opens a database in it, seeds the runs and then
// moves run-0, run-1 and so on from create-target to verify-target. Any failing step marks the
// benchmark as skipped with an error.
constexpr int kRuns = 4000;

class LedgerBenchDir {
 public:
  LedgerBenchDir() {
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own buffer. On
    // failure path_ stays empty, and ok() reports that.
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-ledger-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~LedgerBenchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the same folder a second time, possibly while the other object still used
  // it.
  LedgerBenchDir(const LedgerBenchDir&) = delete;
  LedgerBenchDir& operator=(const LedgerBenchDir&) = delete;
  [[nodiscard]] std::string db_path() const { return (path_ / "quillarbor.db").string(); }
  [[nodiscard]] bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// kRuns active runs at create-target, each with its merge commit fixed.
std::string seed_sql() {
  // One transaction around all 4000 inserts means a single commit instead of one per row.
  std::string sql = "BEGIN;";
  for (int i = 0; i < kRuns; ++i) {
    sql += fmt::format(
        "INSERT INTO merge_handover_runs (run_id, source_session_id, target_session_id, project_path, "
        "project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, source_agent_id, "
        "expected_base_head, artifact_commit_sha, artifact_relative_path, merge_sha, stage, status) VALUES "
        "('run-{0}', 'src-{0}', 'tgt-{0}', '/repo', '/repo', '/wt/{0}', '/wt/{0}', 'session/{0}', 'main', 'codex', "
        "'{1}', '{1}', '.quillarbor/handovers/n.md', '{1}', 'create-target', 'active');",
        i, std::string(40, 'a'));
  }
  return sql + "COMMIT;";
}

void BM_AdvanceMergeHandoverRun(benchmark::State& state) {
  // Declared before the database, so the database is destroyed first and its folder removed
  // afterwards.
  LedgerBenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  auto db = qz::storage::open_main_database(dir.db_path());
  if (!db.has_value()) {
    state.SkipWithError(db.error().display().c_str());
    return;
  }
  auto seeded = db->with_connection([](qz::storage::Connection& c) -> qz::Result<void> {
    auto batch = c.execute_batch(seed_sql());
    if (!batch.has_value()) return qz::fail(qz::AppError::database(batch.error().message));
    return {};
  });
  if (!seeded.has_value()) {
    state.SkipWithError(seeded.error().display().c_str());
    return;
  }
  int next = 0;
  for (auto _ : state) {
    const std::string run_id = fmt::format("run-{}", next++);
    auto advanced =
        qz::git::advance_merge_handover_run_record(*db, run_id, "create-target", "verify-target", std::nullopt);
    if (!advanced.has_value()) {
      state.SkipWithError(advanced.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(advanced->stage);
  }
}
// The fixed count keeps next below kRuns. A run leaves create-target when it is advanced, so it
// cannot serve twice; each repetition calls the function again and seeds a new database.
BENCHMARK(BM_AdvanceMergeHandoverRun)->Iterations(kRuns)->Repetitions(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
