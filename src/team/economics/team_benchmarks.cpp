/*
 * Stores one benchmark sample and then has the live runs on the same workload judged again with
 * it. The sample is written first because each refresh reads the workload's benchmarks back from
 * the database. Runs are matched by the fingerprint held in their economics, not by one computed
 * afresh from their tasks. Each matched run is refreshed and its snapshot emitted before the next
 * one starts, so an error leaves the earlier runs updated and published.
 */
#include "team/economics/team_benchmarks.hpp"

#include <utility>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "team/economics/team_economic_refresh.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

namespace {

team::TeamEconomicBenchmarkRow build_team_benchmark(TeamEconomicBenchmarkInput input, std::int64_t now_ms) {
  team::TeamEconomicBenchmarkRow row;
  row.id = "teb-" + ids::new_uuid_v4();
  row.cohort_id = std::move(input.cohort_id);
  row.workload_fingerprint = std::move(input.workload_fingerprint);
  row.committed_diff_fingerprint = std::move(input.committed_diff_fingerprint);
  row.multiplier = input.multiplier;
  row.workload_shape = input.workload_shape;
  row.accepted_criteria = input.accepted_criteria;
  row.total_criteria = input.total_criteria;
  row.elapsed_ms = input.elapsed_ms;
  row.model_turns = input.model_turns;
  row.known_tokens = input.known_tokens;
  row.unknown_usage_turns = input.unknown_usage_turns;
  row.duplicate_full_suites = input.duplicate_full_suites;
  row.verification_runs = input.verification_runs;
  row.verification_cache_hits = input.verification_cache_hits;
  row.credits_spent = input.credits_spent;
  row.created_at = now_ms;
  return row;
}

}  // namespace

boost::asio::awaitable<Result<team::TeamEconomicBenchmarkRow, std::string>> record_team_benchmark(
    shell::ApplicationHandle app, storage::Database& database, TeamRegistry& registry,
    TeamEconomicBenchmarkInput input) {
  team::TeamEconomicBenchmarkRow row = build_team_benchmark(std::move(input), time::unix_millis());
  // The job owns a copy of the row, since the original is still needed for matching the runs and
  // as the result.
  auto store = [row](storage::Database& db) { return team::upsert_team_benchmark(db, row); };
  QZ_CO_TRY_VOID(co_await on_team_database(database, std::move(store)));
  // Ids are gathered under the run table's lock and used after the inner block has released it,
  // because refresh_team_economics takes the same lock itself.
  std::vector<std::string> runs_on_workload;
  {
    auto runs = co_await registry.runs.lock();
    for (const auto& [run_id, run] : *runs) {
      if (run.runtime.economics.workload_fingerprint == row.workload_fingerprint) runs_on_workload.push_back(run_id);
    }
  }
  for (const std::string& run_id : runs_on_workload) {
    QZ_CO_TRY_VOID(co_await refresh_team_economics(registry, database, run_id));
    // An empty snapshot emits nothing and the loop goes on; a failed refresh above ends the
    // command.
    if (auto snapshot = co_await snapshot_live_team_run(registry, run_id)) {
      app.emit_json("team:state", json::encode_text(*snapshot));
    }
  }
  co_return row;
}

boost::asio::awaitable<Result<std::vector<team::TeamEconomicBenchmarkRow>, std::string>>
list_team_economic_benchmarks(storage::Database& database, std::string workload_fingerprint) {
  if (is_blank(workload_fingerprint)) {
    co_return fail(std::string("Team benchmark workload fingerprint cannot be empty"));
  }
  auto list = [workload_fingerprint](storage::Database& db) {
    return team::list_team_benchmarks(db, workload_fingerprint);
  };
  co_return co_await on_team_database(database, std::move(list));
}

}  // namespace qz::team
