// Costs of the main database record methods that the interface calls most
// with the largest inputs: saving a long transcript whole, and listing every
// session.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sessions/store/session_messages.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"

namespace {

// Owns the temporary folder that one benchmark run works in. An empty path_ means creation failed,
// and ok() and the destructor both go by that. Declare it before the database: locals are
// destroyed in reverse order, so the database object goes first and the folder is removed after
// it.
class RecordsBenchDir {
 public:
  RecordsBenchDir() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and path_
    // takes it only after the call has succeeded.
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-records-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~RecordsBenchDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  RecordsBenchDir(const RecordsBenchDir&) = delete;
  RecordsBenchDir& operator=(const RecordsBenchDir&) = delete;
  // Call it only when ok() holds: with an empty path_ the result is the relative name
  // "quillarbor.db", which lands in the current directory.
  [[nodiscard]] std::string db_path() const { return (path_ / "quillarbor.db").string(); }
  [[nodiscard]] bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// Runs a batch of SQL before the timed loop. On failure it has already marked the benchmark as
// skipped, so a caller that gets false only has to return.
bool seed(benchmark::State& state, qz::storage::Database& db, const std::string& sql) {
  auto done = db.with_connection([&](qz::storage::Connection& c) -> qz::Result<void> {
    auto batch = c.execute_batch(sql);
    // The connection reports its own error type, so its message is wrapped again to fit the Result
    // that the lambda returns.
    if (!batch.has_value()) return qz::fail(qz::AppError::database(batch.error().message));
    return {};
  });
  if (!done.has_value()) state.SkipWithError(done.error().display().c_str());
  return done.has_value();
}

// A 500-message transcript of about 1 KB per message, replaced whole (the
// delete, 500 inserts and one commit); target 25 ms.
void BM_ReplaceTranscript500(benchmark::State& state) {
  RecordsBenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  auto db = qz::storage::open_main_database(dir.db_path());
  if (!db.has_value()) {
    state.SkipWithError(db.error().display().c_str());
    return;
  }
  // The messages built below all name session 's', so its row goes in first.
  if (!seed(state, *db, "INSERT INTO sessions (id, name, project_path, created_at) VALUES ('s', 'n', '/p', 'c')")) {
    return;
  }
  // Built once, outside the timed loop, so that filling 500 strings of 1,000 characters is not
  // measured.
  std::vector<qz::sessions::StoredSessionMessage> messages(500);
  for (int i = 0; i < 500; ++i) {
    auto& m = messages[static_cast<std::size_t>(i)];
    m.id = "message-" + std::to_string(i);
    m.session_id = "s";
    // Role and text follow from the index: message 27 is odd, so "assistant", and 27 % 26 = 1
    // makes its text 1,000 times 'b'.
    m.role = i % 2 == 0 ? "user" : "assistant";
    m.content = std::string(1000, static_cast<char>('a' + i % 26));
    m.timestamp = "2024-05-01T10:00:00.000Z";
    m.sort_order = i;
  }
  for (auto _ : state) {
    // The same vector is saved in every iteration. The first one meets an empty transcript, and
    // each later one replaces the 500 rows of the one before.
    auto saved = qz::sessions::replace_session_messages(*db, "s", messages);
    if (!saved.has_value()) {
      state.SkipWithError(saved.error().display().c_str());
      return;
    }
  }
}
BENCHMARK(BM_ReplaceTranscript500)->Unit(benchmark::kMillisecond);

// The full session listing's statement, as the store runs it.
constexpr const char* kListingSql =
    "SELECT s.id, s.name, s.project_path, s.status, s.created_at, s.model, s.icon_index, s.cli_session_id, "
    "s.closed_at, EXISTS(SELECT 1 FROM session_messages sm WHERE sm.session_id = s.id), s.agent_id, s.goal_summary, "
    "s.goal_pinned, s.last_finished_at, s.last_seen_at, s.isolation, s.worktree_path, s.branch, s.had_activity, "
    "s.is_pinned, s.base_tree_sha, s.auto_continue, s.team_role FROM sessions s ORDER BY s.created_at DESC";

// 5,000 sessions, one in five with a stored message.
constexpr const char* kSeedSessions = R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
    INSERT INTO sessions (id, name, project_path, status, created_at, model, cli_session_id, closed_at, goal_summary,
                          worktree_path, branch)
    SELECT printf('session-%05d', i), printf('Session %d', i), '/home/user/projects/app', 'closed',
           printf('2024-05-01T10:%02d:%02d.000Z', i / 60 % 60, i % 60), 'model-x', printf('cli-%d', i),
           '2024-05-02T00:00:00.000Z', 'Improve the build', NULL, NULL FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 5 FROM n WHERE i + 5 <= 5000)
    INSERT INTO session_messages (id, session_id, role, content, timestamp)
    SELECT printf('m-%d', i), printf('session-%05d', i), 'user', 'hello', 't' FROM n;
  )sql";

// Every session of a file holding 5,000 (one in five with a stored message);
// target 15 ms.
void BM_ListSessionRows5000(benchmark::State& state) {
  RecordsBenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  auto db = qz::storage::open_main_database(dir.db_path());
  if (!db.has_value()) {
    state.SkipWithError(db.error().display().c_str());
    return;
  }
  // The first statement counts i from 1 to 5000. The second steps by 5 from 1 to 4996, which gives
  // 1,000 messages. Creation times wrap after 3,600 rows: i = 3725 gives 10:02:05, the same as i =
  // 125, so the listing's sort also meets equal keys.
  const std::string sql = kSeedSessions;
  if (!seed(state, *db, sql)) return;
  for (auto _ : state) {
    // The rows live for one iteration, so freeing them is part of the measured time.
    auto rows = qz::storage::list_session_rows(*db);
    if (!rows.has_value() || rows->size() != 5000) {
      state.SkipWithError("listing failed");
      return;
    }
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListSessionRows5000)->Unit(benchmark::kMillisecond);

// The floor under the listing: SQLite stepping through the same statement on
// the same file without building any record.
void BM_StepSessionListing5000(benchmark::State& state) {
  RecordsBenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  auto db = qz::storage::open_main_database(dir.db_path());
  if (!db.has_value() || !seed(state, *db, kSeedSessions)) return;
  for (auto _ : state) {
    auto stepped = db->with_connection([](qz::storage::Connection& c) -> qz::Result<std::int64_t> {
      // Prepared anew in each iteration, so the floor includes compiling the statement as well as
      // stepping through it.
      auto stmt = c.prepare(kListingSql);
      if (!stmt.has_value()) return qz::fail(qz::AppError::database(stmt.error().message));
      // A step that fails ends the loop just as the last row does. An error part way therefore
      // shows as a count below 5000, which the check after the call turns into a skip.
      std::int64_t rows = 0;
      while (stmt->step().value_or(false)) ++rows;
      return rows;
    });
    if (!stepped.has_value() || *stepped != 5000) {
      state.SkipWithError("stepping failed");
      return;
    }
  }
}
BENCHMARK(BM_StepSessionListing5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
