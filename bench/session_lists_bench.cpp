// The session lists as the interface calls them: every stored session with
// one orchestration-ownership check per row (target: 2,000 rows in 25 ms or
// less, median), and the live list over 200 registered sessions. Beside
// them, deleting one closed stored session (target: 3 ms or less with 10,000
// stored), paired per size with a bare DELETE of the same row. The whole
// listing as the bridge answers it (the records and their JSON) at 10,000
// stored sessions beside a bare SELECT of the same columns written straight
// to JSON, and the process's CPU for the listing of an empty database beside
// the same bare SELECT there.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/app_state.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "session_flows/history/live_session_lists.hpp"
#include "session_flows/history/session_deletion.hpp"
#include "session_flows/history/stored_session_lists.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/session_rows_json.hpp"
#include "storage/statement.hpp"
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

// The main database in `dir`, seeded with `seed`; none (the benchmark
// skipped with the reason) when either step fails.
std::optional<qz::storage::Database> open_seeded(benchmark::State& state, const ListsBenchDir& dir,
                                                 std::string_view seed) {
  if (!dir.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return std::nullopt;
  }
  auto db = qz::storage::open_main_database(dir.db_path());
  if (!db.has_value()) {
    state.SkipWithError(db.error().display().c_str());
    return std::nullopt;
  }
  auto seeded = db->with_connection([&](qz::storage::Connection& c) -> qz::Result<void> {
    auto batch = c.execute_batch(seed);
    if (!batch.has_value()) return qz::fail(qz::AppError::database(batch.error().message));
    return {};
  });
  if (!seeded.has_value()) {
    state.SkipWithError(seeded.error().display().c_str());
    return std::nullopt;
  }
  return std::move(*db);
}

// A main database seeded with `seed` behind an AppState, and a runtime for
// the command bodies, shut down when the fixture goes. Not ready (the
// benchmark skipped with the reason) when the database could not be made.
class ListsBenchCore {
 public:
  ListsBenchCore(benchmark::State& state, std::string_view seed) {
    auto db = open_seeded(state, dir_, seed);
    if (!db) return;
    runtime_ = qz::rt::Runtime::start(2);
    app_state_.emplace(std::make_shared<qz::storage::Database>(std::move(*db)));
  }
  ~ListsBenchCore() {
    if (runtime_) runtime_->shutdown();
  }
  ListsBenchCore(const ListsBenchCore&) = delete;
  ListsBenchCore& operator=(const ListsBenchCore&) = delete;

  [[nodiscard]] bool ready() const { return app_state_.has_value(); }
  qz::rt::Runtime& runtime() { return *runtime_; }
  qz::agents::AppState& app_state() { return *app_state_; }

 private:
  ListsBenchDir dir_;
  std::unique_ptr<qz::rt::Runtime> runtime_;
  std::optional<qz::agents::AppState> app_state_;
};

void BM_ListPersistedSessions2000(benchmark::State& state) {
  ListsBenchCore core(state, kSeed);
  if (!core.ready()) return;
  auto& runtime = core.runtime();
  auto& app_state = core.app_state();
  for (auto _ : state) {
    auto listed = qz::testing::block_on(runtime.executor(), qz::session_flows::list_persisted_sessions(app_state));
    if (!listed.has_value() || listed->size() != 2000) {
      state.SkipWithError("the list is not the 2,000 seeded rows");
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListPersistedSessions2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ListSessions200Live(benchmark::State& state) {
  ListsBenchCore core(state, "");
  if (!core.ready()) return;
  auto& runtime = core.runtime();
  auto& app_state = core.app_state();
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
    auto listed = qz::testing::block_on(runtime.executor(), qz::session_flows::list_sessions(app_state));
    if (!listed.has_value() || listed->size() != 200) {
      state.SkipWithError("the list is not the 200 registered sessions");
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListSessions200Live)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// `stored` closed sessions (every tenth with a message); the middle one is
// the row each iteration deletes and the next one puts back.
std::string deletion_seed(std::int64_t stored) {
  return fmt::format(R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})
INSERT INTO sessions (id, name, project_path, status, created_at, cli_session_id, had_activity, closed_at)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'Session ' || i, '/projects/p' || (i % 7), 'closed',
       printf('2026-01-01T00:%02d:%02dZ', i / 60 % 60, i % 60), 'cli-' || i, 1, '2026-02-01T00:00:00+00:00'
FROM n;
INSERT INTO session_messages (id, session_id, role, content, timestamp)
SELECT 'm' || rowid, id, 'user', 'hello', 't' FROM sessions WHERE rowid % 10 = 0;
)sql",
                     stored);
}

constexpr std::string_view kReseedVictim =
    "INSERT INTO sessions (id, name, project_path, status, created_at, cli_session_id, had_activity, closed_at) "
    "VALUES (?1, 'Victim', '/projects/p0', 'closed', '2026-01-01T00:00:00Z', 'cli-victim', 1, "
    "'2026-02-01T00:00:00+00:00')";

qz::Result<void> run_sql(qz::storage::Database& database, std::string_view sql, const std::string& id) {
  return database.with_connection([&](qz::storage::Connection& c) -> qz::Result<void> {
    auto done = qz::storage::execute_sql_with_params(c, sql, id);
    if (!done.has_value()) return qz::fail(qz::AppError::database(done.error().message));
    if (*done != 1) return qz::fail(qz::AppError::database("the statement touched no row"));
    return {};
  });
}

// Arguments: the number of stored sessions, then 0 for the command's body
// (`delete_persisted_session`, as the bridge runs it) or 1 for the floor, a
// bare `DELETE FROM sessions WHERE id = ?` on the same database. The two
// alternate per size so their ratio is read from neighbouring runs. Only
// the delete is timed; putting the row back is not.
void BM_DeleteOneStoredSession(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  const bool floor = state.range(1) == 1;
  ListsBenchCore core(state, deletion_seed(stored));
  if (!core.ready()) return;
  auto& runtime = core.runtime();
  auto& app_state = core.app_state();
  auto& database = *app_state.database;
  const std::string victim = fmt::format("{:08x}-0000-4000-8000-{:012x}", stored / 2 + 1, stored / 2 + 1);
  bool first = true;
  for (auto _ : state) {
    if (!first) {
      if (auto back = run_sql(database, kReseedVictim, victim); !back.has_value()) {
        state.SkipWithError(back.error().display().c_str());
        break;
      }
    }
    first = false;
    const auto start = std::chrono::steady_clock::now();
    qz::Result<void, std::string> deleted{};
    if (floor) {
      auto raw = run_sql(database, "DELETE FROM sessions WHERE id = ?1", victim);
      if (!raw.has_value()) deleted = qz::fail(raw.error().display());
    } else {
      deleted =
          qz::testing::block_on(runtime.executor(), qz::session_flows::delete_persisted_session(app_state, victim));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (!deleted.has_value()) {
      state.SkipWithError(deleted.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_DeleteOneStoredSession)
    ->ArgNames({"stored", "floor"})
    ->Args({15, 0})
    ->Args({15, 1})
    ->Args({1500, 0})
    ->Args({1500, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The full listing's statement, its 23 columns in the listing's order.
constexpr std::string_view kListAllSql =
    "SELECT s.id, s.name, s.project_path, s.status, s.created_at, s.model, s.icon_index, s.cli_session_id, "
    "s.closed_at, EXISTS(SELECT 1 FROM session_messages sm WHERE sm.session_id = s.id), s.agent_id, s.goal_summary, "
    "s.goal_pinned, s.last_finished_at, s.last_seen_at, s.isolation, s.worktree_path, s.branch, s.had_activity, "
    "s.is_pinned, s.base_tree_sha, s.auto_continue, s.team_role FROM sessions s ORDER BY s.created_at DESC";

// The listing's columns under the wire form's keys: (key, column, kind),
// kind 0 text, 1 optional text, 2 integer, 3 flag.
struct WireColumn {
  std::string_view key;
  int column;
  int kind;
};
constexpr WireColumn kWireColumns[] = {
    {"id", 0, 0},
    {"name", 1, 0},
    {"project_path", 2, 0},
    {"status", 3, 0},
    {"created_at", 4, 0},
    {"model", 5, 1},
    {"icon_index", 6, 2},
    {"cli_session_id", 7, 1},
    {"closed_at", 8, 1},
    {"has_stored_messages", 9, 3},
    {"agent_id", 10, 0},
    {"goal_summary", 11, 1},
    {"goal_pinned", 12, 3},
    {"is_pinned", 19, 3},
    {"auto_continue", 21, 3},
    {"last_finished_at", 13, 1},
    {"last_seen_at", 14, 1},
    {"isolation", 15, 0},
    {"worktree_path", 16, 1},
    {"branch", 17, 1},
    {"base_tree_sha", 20, 1},
    {"had_activity", 18, 3},
    {"team_role", 22, 1},
};

// The floor: every row of the listing's statement written as the wire form's
// JSON array, straight from SQLite's columns, without records or checks.
qz::Result<std::size_t> bare_select_to_json(qz::storage::Database& database, std::string& out) {
  return database.with_connection([&](qz::storage::Connection& c) -> qz::Result<std::size_t> {
    auto stmt = c.prepare(kListAllSql);
    if (!stmt.has_value()) return qz::fail(qz::AppError::database(stmt.error().message));
    qz::json::Writer writer(out);
    writer.begin_array();
    std::size_t rows = 0;
    while (stmt->step().value_or(false)) {
      ++rows;
      writer.begin_object();
      for (const auto& column : kWireColumns) {
        writer.key(column.key);
        if (column.kind == 1 && stmt->is_null(column.column)) {
          writer.null();
        } else if (column.kind == 2) {
          writer.integer(stmt->column_int64(column.column));
        } else if (column.kind == 3) {
          writer.boolean(stmt->column_int64(column.column) != 0);
        } else {
          writer.string(stmt->column_text(column.column));
        }
      }
      writer.end_object();
    }
    writer.end_array();
    return rows;
  });
}

// `stored` closed sessions as deletion_seed makes them, plus 50 orchestration
// bindings of other sessions so that the ownership tables are not empty.
std::string listing_seed(std::int64_t stored) {
  if (stored == 0) return {};
  return deletion_seed(stored) + R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at)
SELECT 'other-' || i, 'run', 'step-' || i, 1, 'agent_turn', 0 FROM n;
)sql";
}

// Arguments: the number of stored sessions, then 0 for the command
// (`list_persisted_sessions` and the JSON of its answer, as the bridge
// answers it) or 1 for the floor (bare_select_to_json). The two alternate
// so their ratio is read from neighbouring runs; `per_row` is the wall time
// of one row.
void BM_ListPersistedSessionsJson(benchmark::State& state) {
  const std::int64_t stored = state.range(0);
  const bool floor = state.range(1) == 1;
  ListsBenchCore core(state, listing_seed(stored));
  if (!core.ready()) return;
  auto& runtime = core.runtime();
  auto& app_state = core.app_state();
  {
    // The floor is a floor only if it writes the answer's very bytes.
    std::string bare;
    auto listed = qz::testing::block_on(runtime.executor(), qz::session_flows::list_persisted_sessions(app_state));
    if (!bare_select_to_json(*app_state.database, bare).has_value() || !listed.has_value() ||
        qz::json::to_string(qz::json::encode(*listed)) != bare) {
      state.SkipWithError("the bare SELECT does not write the listing's JSON");
      return;
    }
  }
  for (auto _ : state) {
    std::string out;
    std::size_t rows = 0;
    if (floor) {
      auto listed = bare_select_to_json(*app_state.database, out);
      if (!listed.has_value()) {
        state.SkipWithError(listed.error().display().c_str());
        break;
      }
      rows = *listed;
    } else {
      auto listed = qz::testing::block_on(runtime.executor(), qz::session_flows::list_persisted_sessions(app_state));
      if (!listed.has_value()) {
        state.SkipWithError(listed.error().c_str());
        break;
      }
      rows = listed->size();
      out = qz::json::to_string(qz::json::encode(*listed));
    }
    if (rows != static_cast<std::size_t>(stored)) {
      state.SkipWithError("the list is not the seeded rows");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  if (stored > 0) {
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(stored), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
}
BENCHMARK(BM_ListPersistedSessionsJson)
    ->ArgNames({"stored", "floor"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The CPU the whole process spends on one listing of an empty database (the
// command's fixed work: the hop to the blocking pool, the lock, the
// statements), beside the bare SELECT of an empty table to JSON.
BENCHMARK(BM_ListPersistedSessionsJson)
    ->Name("BM_ListPersistedSessionsEmptyCpu")
    ->ArgNames({"stored", "floor"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
