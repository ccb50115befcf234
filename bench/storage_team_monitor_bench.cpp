// Costs of the two hottest background writes: a monitor scan's batch of
// findings and read positions, and a team member's turn admitted and ended.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor/store/monitor_findings.hpp"
#include "storage/database.hpp"
#include "team/store/team_start.hpp"
#include "team/store/team_turns.hpp"

namespace {

// Holds the folder for one benchmark's database file and deletes it with its contents at the end
// of the scope. Creation failure is not thrown but kept as an empty path_, which the benchmarks
// below turn into a failed Result.
class TeamMonitorBenchDir {
 public:
  TeamMonitorBenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-team-monitor-bench-XXXXXX").string();
    // On failure the pattern is dropped, so the destructor has nothing to remove.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TeamMonitorBenchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TeamMonitorBenchDir(const TeamMonitorBenchDir&) = delete;
  TeamMonitorBenchDir& operator=(const TeamMonitorBenchDir&) = delete;
  [[nodiscard]] std::string db_path() const { return (path_ / "quillarbor.db").string(); }
  [[nodiscard]] bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// Builds an event in which only the fingerprint and the time vary. The other fields are the same
// for each event, so known and new ones differ in nothing else.
qz::monitor::MonitorEventInput scan_event(const std::string& fingerprint, std::int64_t seen_at) {
  return {.project_path = "/project", .source_id = "source-1", .environment = "prod", .fingerprint = fingerprint,
          .severity = "error", .title = "TypeError in handler", .sample = "TypeError: x is undefined at line 42",
          .new_occurrences = 3, .seen_at = seen_at};
}

// 200 events of which 100 are new fingerprints and 100 known ones, and 20
// watermarks, in one transaction; target 20 ms.
void BM_MonitorScanBatch200(benchmark::State& state) {
  TeamMonitorBenchDir dir;
  // db_path() is evaluated only when the folder exists. The other branch builds a failed Result of
  // the same type, so the single check below covers a missing folder and a failed open.
  auto db = dir.ok() ? qz::storage::open_main_database(dir.db_path())
                     : qz::Result<qz::storage::Database>(qz::fail(qz::AppError::database("no temporary folder")));
  if (!db.has_value()) {
    state.SkipWithError(db.error().display().c_str());
    return;
  }
  std::vector<qz::monitor::MonitorEventInput> known;
  // Recorded before the loop at time 1, so these 100 fingerprints are already stored when the
  // first timed scan names them again.
  for (int i = 0; i < 100; ++i) known.push_back(scan_event("known-" + std::to_string(i), 1));
  if (auto seeded = qz::monitor::record_monitor_scan_batch(*db, known, {}); !seeded.has_value()) {
    state.SkipWithError(seeded.error().display().c_str());
    return;
  }
  // Starts above the seeding time and grows with each iteration. It is also part of the new
  // fingerprints, so "new-2-0" is followed by "new-3-0" and none comes up twice. The database
  // therefore gains new fingerprints throughout the run.
  std::int64_t scan = 2;
  for (auto _ : state) {
    // Building the inputs allocates hundreds of strings, which would otherwise count as part of
    // the write.
    state.PauseTiming();
    std::vector<qz::monitor::MonitorEventInput> events;
    events.reserve(200);
    for (int i = 0; i < 100; ++i) {
      // New and known events alternate, so the batch does not hold them as two separate runs.
      events.push_back(scan_event("new-" + std::to_string(scan) + "-" + std::to_string(i), scan));
      events.push_back(scan_event("known-" + std::to_string(i), scan));
    }
    std::vector<qz::monitor::MonitorWatermarkRow> watermarks;
    // The same 20 keys return in every scan with a higher offset: 2000 in the first iteration,
    // 3000 in the second.
    for (int i = 0; i < 20; ++i) {
      watermarks.push_back({.source_id = "source-1", .item_key = "file-" + std::to_string(i),
                            .byte_offset = scan * 1000, .last_ts = "2025-01-01T00:00:00Z", .updated_at = scan});
    }
    // Advanced only after both lists are built, so the events and watermarks of one batch carry
    // the same scan number.
    ++scan;
    state.ResumeTiming();
    auto findings = qz::monitor::record_monitor_scan_batch(*db, events, watermarks);
    if (!findings.has_value()) {
      state.SkipWithError(findings.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(findings->size());
  }
}
BENCHMARK(BM_MonitorScanBatch200)->Unit(benchmark::kMillisecond);

// One member's root turn admitted against the fence and finished; target 1 ms.
void BM_TeamTurnBeginFinish(benchmark::State& state) {
  TeamMonitorBenchDir dir;
  auto db = dir.ok() ? qz::storage::open_main_database(dir.db_path())
                     : qz::Result<qz::storage::Database>(qz::fail(qz::AppError::database("no temporary folder")));
  if (!db.has_value()) {
    state.SkipWithError(db.error().display().c_str());
    return;
  }
  // The reservation below names 'lead' as its lead session, so that row is inserted first.
  auto session = db->with_connection([](qz::storage::Connection& c) -> qz::Result<void> {
    auto done = c.execute("INSERT INTO sessions (id, name, project_path, created_at) VALUES ('lead', 'n', '/p', 'c')");
    if (!done.has_value()) return qz::fail(qz::AppError::database(done.error().message));
    return {};
  });
  // If the insert failed, the reservation is not tried and the insert's error is passed on, so one
  // check reports whichever step went wrong.
  auto reserved = session.has_value()
                      ? qz::team::reserve_team_start(
                            *db, {.run_id = "tr-bench", .lead_member_id = "tm-lead", .event_id = "te-start",
                                  .lead_session_id = "lead", .project_path = "/p", .workspace_path = "/p",
                                  .multiplier = 2, .mode = "advisory", .config_json = "{}", .now = 1})
                      : session;
  if (!reserved.has_value()) {
    state.SkipWithError(reserved.error().display().c_str());
    return;
  }
  // The fields that stay the same for every turn, with the run id reserved above. The id and the
  // start time are placeholders that the loop fills in before each use.
  qz::team::TeamTurnLedgerRow turn{.id = "", .run_id = "tr-bench", .session_id = "worker-1",
                                      .provider_turn_id = "root", .member_role = "worker", .task_id = "tr-bench:T1",
                                      .assignment_generation = 1, .turn_kind = "assignment", .model = "model",
                                      .effort = "high", .mode = "standard", .rework = false, .status = "active",
                                      .cancellation_epoch = 0, .started_at = 0};
  std::int64_t n = 0;
  for (auto _ : state) {
    // A fresh id for each turn: "tt-1", then "tt-2".
    turn.id = "tt-" + std::to_string(++n);
    // Turns are spaced 10 apart and end 5 after they start: the first runs from 10 to 15, the
    // second from 20 to 25, so they never overlap.
    turn.started_at = n * 10;
    auto begun = qz::team::begin_team_turn(*db, turn);
    // The finish input carries the run and the session but no turn id, so each turn is ended
    // before the next one with the same pair begins.
    auto finished = qz::team::finish_team_turn(
        *db, {.run_id = "tr-bench", .session_id = "worker-1", .status = "completed", .input_tokens = 1000,
              .output_tokens = 200, .completed_at = n * 10 + 5});
    if (!begun.has_value() || !finished.has_value()) {
      state.SkipWithError("turn pair failed");
      return;
    }
  }
}
BENCHMARK(BM_TeamTurnBeginFinish)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
