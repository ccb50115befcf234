// The scheduler's round over a large job table: 10,000 jobs of which 100 are
// due and 50 are session resets, with 20 usage windows; target 50 ms per
// round. The claim transaction is measured alone beside it.
#include <benchmark/benchmark.h>

#include <string>

#include "scheduler/scheduler_tick.hpp"
#include "scheduler/store/scheduled_jobs.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

// A fixed time handed to every round, so what is due does not depend on the real clock.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr int kJobs = 10'000;
constexpr int kDue = 100;
// Jobs are told apart by index: 0 to 49 are session resets, 50 to 149 are due, and the rest lie in
// the future.
constexpr int kSessionResets = 50;
constexpr int kUsageWindows = 20;

// Runs a batch of statements under the database's connection. A failure marks the benchmark as
// skipped with its message, so callers only need to return on false.
bool run_sql(benchmark::State& state, qz::storage::Database& database, const std::string& sql) {
  auto done = database.with_connection([&](qz::storage::Connection& connection) -> qz::Result<void> {
    auto batch = connection.execute_batch(sql);
    if (!batch.has_value()) return qz::fail(qz::AppError::database(batch.error().message));
    return {};
  });
  if (!done.has_value()) state.SkipWithError(done.error().display().c_str());
  return done.has_value();
}

// Ordinary jobs scheduled later than now, the due ones at now, the session
// resets timed by windows that reset 100 s ago (inside their firing window).
bool seed(benchmark::State& state, qz::storage::Database& database) {
  // One transaction around all 10,020 inserts, so they are committed once instead of one by one.
  std::string sql = "BEGIN;";
  for (int i = 0; i < kJobs; ++i) {
    const bool reset = i < kSessionResets;
    const bool due = !reset && i < kSessionResets + kDue;
    const std::string agent = i % 2 == 0 ? "claude_code" : "codex";
    // created_at and updated_at simply hold the index, and rearm_sql later finds the due jobs by
    // it. A reset has no run time of its own; job 150, the first future one, gets kNow + 3,750.
    sql += "INSERT INTO scheduled_jobs (id, project_path, name, query, agent_id, enabled, kind, next_run_at, "
           "created_at, updated_at, reset_target) VALUES ('job-" +
           std::to_string(i) + "', '/projects/p" + std::to_string(i % 40) + "', 'Job " + std::to_string(i) +
           "', 'Summarise the open work', '" + agent + "', 1, '" + (reset ? "session_reset" : "daily") + "', " +
           (reset ? std::string("NULL") : std::to_string(due ? kNow : kNow + 3'600 + i)) + ", " + std::to_string(i) +
           ", " + std::to_string(i) + ", 'job_agent');";
  }
  for (int i = 0; i < kUsageWindows; ++i) {
    // The first two windows belong to the agents the jobs use, each with its own window type; the
    // other 18 belong to agents without jobs and only add rows to go through.
    const std::string agent = i == 0 ? "claude_code" : i == 1 ? "codex" : "agent-" + std::to_string(i);
    const std::string type = i == 1 ? "primary" : "five_hour";
    sql += "INSERT INTO usage_windows (agent_id, window_type, resets_at, updated_at) VALUES ('" + agent + "', '" +
           type + "', " + std::to_string(kNow - 100) + ", 0);";
  }
  sql += "COMMIT;";
  return run_sql(state, database, sql);
}

// Makes the same jobs due again and forgets the resets' markers.
std::string rearm_sql() {
  // The bound is 150, and the kind filter leaves out the resets below 50, so exactly the 100 due
  // jobs are put back to now.
  return "UPDATE scheduled_jobs SET next_run_at = " + std::to_string(kNow) + " WHERE kind = 'daily' AND created_at < " +
         std::to_string(kSessionResets + kDue) + "; UPDATE scheduled_jobs SET next_run_at = NULL WHERE kind = " +
         "'session_reset';";
}

// Shared frame of both benchmarks: a fresh seeded database per call, then round(database), which
// returns how many jobs it took.
template <class Round>
void measure(benchmark::State& state, Round round) {
  qz::testing::ScopedTempDir dir;
  auto opened = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!opened.has_value()) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  qz::storage::Database& database = *opened;
  if (!seed(state, database)) return;
  std::size_t fired = 0;
  for (auto _ : state) {
    // A round uses up the due jobs, so they are made due again before each one. The clock is
    // stopped meanwhile, as these updates are not the scheduler's work.
    state.PauseTiming();
    if (!run_sql(state, database, rearm_sql())) return;
    state.ResumeTiming();
    fired = round(database);
  }
  // The count of the last round, which shows that the rounds still found work after rearming.
  state.counters["fired"] = static_cast<double>(fired);
}

void BM_SchedulerTick(benchmark::State& state) {
  measure(state, [](qz::storage::Database& database) {
    std::size_t fired = 0;
    // The callback only counts, so the figure covers choosing and claiming the jobs but not
    // running any.
    qz::scheduler::run_scheduler_tick(database, kNow, [&fired](const qz::scheduler::ScheduledJob&) { ++fired; });
    return fired;
  });
}
BENCHMARK(BM_SchedulerTick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClaimDueJobs(benchmark::State& state) {
  measure(state, [](qz::storage::Database& database) {
    auto claimed = qz::scheduler::claim_due_scheduled_jobs(database, kNow);
    // A failed claim counts as 0, which shows up in the fired counter.
    return claimed.has_value() ? claimed->size() : 0;
  });
}
BENCHMARK(BM_ClaimDueJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
