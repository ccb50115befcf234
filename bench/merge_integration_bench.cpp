// The two hot paths of the supervised merge integration ledger on a real main
// database file: a message-only persist of one run on a ledger of 1,000 rows
// (validation, encoding, the locked read and decode, the compare-and-swap
// update and the read-back; target 2 ms median), and the repository mutation
// guard over 50 active rows (the switch read, the listing, each row decoded
// with its path keys, the ownership test; target 1 ms).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json/codec.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "merge_integration/store/merge_integration_store.hpp"
#include "settings/narrow_readers.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace {

// Times two operations on a merge integration ledger kept in a temporary folder that is removed
// when the benchmark ends. Both benchmarks open a database there and fill it through seed, which
// stores the runs that bench_run makes up from an index. The persist benchmark rebuilds a run from
// the same index, changes its message and time, and saves it against the revision it last saw. The
// guard benchmark asks repeatedly about one path that no seeded run covers.
class LedgerBenchDir {
 public:
  LedgerBenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-merge-ledger-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~LedgerBenchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  LedgerBenchDir(const LedgerBenchDir&) = delete;
  LedgerBenchDir& operator=(const LedgerBenchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// Gives the same run for the same index and root, so the persist benchmark can recreate a stored
// row without reading it and differ from it in message and updated_at alone.
qz::storage::MergeIntegrationRun bench_run(int i, const std::filesystem::path& root) {
  qz::storage::MergeIntegrationRun run;
  run.id = fmt::format("run-{}", i);
  run.session_id = fmt::format("s-{}", i);
  run.project_path = (root / fmt::format("p{}", i)).string();
  run.worktree_path = (root / fmt::format("w{}", i)).string();
  run.source_branch = fmt::format("qz/{}", i);
  run.base_branch = "main";
  run.intent = "finish_branch";
  run.phase = "resolving";
  run.status = "running";
  run.resume_phase = "resolving";
  run.message = "Resolving conflicts";
  run.max_repair_attempts = 3;
  run.expected_source_head = run.integrated_source_tip = std::string(40, 'a');
  run.expected_base_head = std::string(40, 'b');
  run.conflicted_files = {"src/a.cpp", "src/b.cpp", "README.md"};
  run.created_at = run.updated_at = "2026-01-01T00:00:00.000Z";
  return run;
}

// `count` active rows whose directories exist (so every decode resolves both keys).
bool seed(qz::storage::Database& db, const std::filesystem::path& root, int count) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < count; ++i) {
    const auto run = bench_run(i, root);
    std::filesystem::create_directories(run.project_path);
    std::filesystem::create_directories(run.worktree_path);
    // The columns repeat values that are also inside payload_json, and both come from the same run
    // so that they agree. The row starts at revision 1, the number BM_PersistMessageOnlyRevision
    // expects first.
    sql += fmt::format(
        "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
        "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
        "source_branch, base_branch, intent, status, payload_json, created_at, updated_at) VALUES ('{0}', 1, 1, "
        "'{1}', '{1}', '{2}', '{2}', '{3}', '{3}', '{4}', 'main', 'finish_branch', 'active', '{5}', '{6}', '{6}');",
        run.id, run.session_id, run.project_path, run.worktree_path, run.source_branch, qz::json::encode_text(run),
        run.created_at);
  }
  sql += "COMMIT;";
  auto seeded = db.with_connection([&](qz::storage::Connection& c) -> qz::Result<void> {
    auto batch = c.execute_batch(sql);
    if (!batch.has_value()) return qz::fail(qz::AppError::database(batch.error().message));
    return {};
  });
  // The database's own message is dropped here; callers report a plain "seeding failed".
  return seeded.has_value();
}

void BM_PersistMessageOnlyRevision(benchmark::State& state) {
  LedgerBenchDir dir;
  if (!dir.ok()) return state.SkipWithError("cannot create a temporary folder");
  auto db = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!db.has_value()) return state.SkipWithError(db.error().display().c_str());
  constexpr int kRows = 1000;
  if (!seed(*db, dir.path(), kRows)) return state.SkipWithError("seeding failed");
  // Holds the revision last known for each row, starting at the 1 that seed wrote; the
  // compare-and-swap needs the current one.
  std::vector<std::int64_t> revisions(kRows, 1);
  const qz::storage::MergeIntegrationTransitionProofs none;
  int next = 0;
  std::int64_t step = 0;
  for (auto _ : state) {
    // Walks the rows in order and wraps at 1000. With the 600 iterations registered below, no row
    // comes up twice in one run.
    const int i = next++ % kRows;
    auto run = bench_run(i, dir.path());
    ++step;
    run.message = fmt::format("Resolving conflicts ({})", step);
    // Turns the step into minutes, seconds and milliseconds: step 61234 gives 00:01:01.234. Steps
    // start at 1, so the first time already lies after created_at, and values repeat only after
    // 3,600,000 steps.
    run.updated_at = fmt::format("2026-01-01T00:{:02}:{:02}.{:03}Z", (step / 60000) % 60, (step / 1000) % 60,
                                 step % 1000);
    auto persisted = qz::merge_integration::persist_merge_integration_revision(*db, run, revisions[i], none);
    if (!persisted.has_value()) return state.SkipWithError(persisted.error().display().c_str());
    // Keeps the revision the store returned, so that a later pass over this row would compare
    // against the right number.
    revisions[i] = persisted->revision;
  }
}
BENCHMARK(BM_PersistMessageOnlyRevision)->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_GuardRepositoryMutation(benchmark::State& state) {
  LedgerBenchDir dir;
  if (!dir.ok()) return state.SkipWithError("cannot create a temporary folder");
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the folder is announced through the environment and the switch is read.
  std::ofstream(dir.path() / "settings.json") << R"({"supervisedGitIntegration":true})";
  ::setenv("QUILLARBOR_APP_DATA_DIR", dir.path().c_str(), 1);
  // Comes after the file and the variable are in place, so that a switch value cached earlier in
  // the process does not hide the new setting.
  qz::settings::reset_supervised_git_switch_cache();
  auto db = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!db.has_value()) return state.SkipWithError(db.error().display().c_str());
  if (!seed(*db, dir.path(), 50)) return state.SkipWithError("seeding failed");
  // Lies outside all the seeded p and w folders, so the guard has no owner to find among the 50
  // rows and should allow it; a refusal ends the benchmark with an error.
  const std::string unowned = (dir.path() / "elsewhere" / "file.txt").string();
  for (auto _ : state) {
    auto allowed = qz::merge_integration::guard_repository_mutation(*db, unowned);
    if (!allowed.has_value()) return state.SkipWithError(allowed.error().c_str());
  }
}
BENCHMARK(BM_GuardRepositoryMutation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
