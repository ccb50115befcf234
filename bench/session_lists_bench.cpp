// The session lists as the interface calls them: every stored session with
// one orchestration-ownership check per row (target: 2,000 rows in 25 ms or
// less, median), and the live list over 200 registered sessions.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "session_flows/history/live_session_lists.hpp"
#include "session_flows/history/stored_session_lists.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"

namespace {

class ListsBenchDir {
 public:
  ListsBenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-lists-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ListsBenchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ListsBenchDir(const ListsBenchDir&) = delete;
  ListsBenchDir& operator=(const ListsBenchDir&) = delete;
  [[nodiscard]] std::string db_path() const { return (path_ / "quillarbor.db").string(); }
  [[nodiscard]] bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// 2,000 closed sessions (every tenth with a message), plus a few orchestration
// bindings of other sessions so that the ownership tables are not empty.
constexpr std::string_view kSeed = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO sessions (id, name, project_path, status, created_at, cli_session_id, had_activity, closed_at)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'Session ' || i, '/projects/p' || (i % 7), 'closed',
       printf('2026-01-01T00:%02d:%02dZ', i / 60 % 60, i % 60), 'cli-' || i, 1, '2026-02-01T00:00:00+00:00'
FROM n;
INSERT INTO session_messages (id, session_id, role, content, timestamp)
SELECT 'm' || rowid, id, 'user', 'hello', 't' FROM sessions WHERE rowid % 10 = 0;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at)
SELECT 'other-' || i, 'run', 'step-' || i, 1, 'agent_turn', 0 FROM n;
)sql";

void BM_ListPersistedSessions2000(benchmark::State& state) {
  ListsBenchDir dir;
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
    auto batch = c.execute_batch(kSeed);
    if (!batch.has_value()) return qz::fail(qz::AppError::database(batch.error().message));
    return {};
  });
  if (!seeded.has_value()) {
    state.SkipWithError(seeded.error().display().c_str());
    return;
  }
  auto runtime = qz::rt::Runtime::start(2);
  qz::agents::AppState app_state{std::make_shared<qz::storage::Database>(std::move(*db))};
  for (auto _ : state) {
    auto listed = qz::testing::block_on(runtime->executor(), qz::session_flows::list_persisted_sessions(app_state));
    if (!listed.has_value() || listed->size() != 2000) {
      state.SkipWithError("the list is not the 2,000 seeded rows");
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
  runtime->shutdown();
}
BENCHMARK(BM_ListPersistedSessions2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ListSessions200Live(benchmark::State& state) {
  ListsBenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  auto db = qz::storage::open_main_database(dir.db_path());
  if (!db.has_value()) {
    state.SkipWithError(db.error().display().c_str());
    return;
  }
  auto runtime = qz::rt::Runtime::start(2);
  qz::agents::AppState app_state{std::make_shared<qz::storage::Database>(std::move(*db))};
  {
    auto sessions = app_state.live_sessions.lock();
    for (int index = 0; index < 200; ++index) {
      qz::agents::LiveSessionRecord record;
      record.project_path = "/projects/p";
      record.name = "Live " + std::to_string(index);
      record.created_at = "2026-01-01T00:00:00Z";
      sessions->emplace("live-" + std::to_string(index), std::move(record));
    }
  }
  for (auto _ : state) {
    auto listed = qz::testing::block_on(runtime->executor(), qz::session_flows::list_sessions(app_state));
    if (!listed.has_value() || listed->size() != 200) {
      state.SkipWithError("the list is not the 200 registered sessions");
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
  runtime->shutdown();
}
BENCHMARK(BM_ListSessions200Live)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
