/*
 * Answers the interface's reads by running small closures as jobs on the Team database and handing
 * error text straight back. The live state takes a longer path: a stored run is refreshed through
 * the registry first, and the snapshot is taken from the registry afterwards. The ledger and the
 * two metric reads use the database alone.
 */
#include "team/run/team_state_query.hpp"

#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_runs.hpp"
#include "team/economics/team_economic_refresh.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

boost::asio::awaitable<Result<json::Value, std::string>> read_team_state(storage::Database& database,
                                                                         TeamRegistry& registry, std::string run_id) {
  auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
  QZ_CO_TRY(auto row, co_await on_team_database(database, std::move(read)));
  // Without a row both refreshes are skipped, so a run that is neither stored nor live ends as
  // null and not as an error.
  if (row) {
    QZ_CO_TRY_VOID(co_await refresh_team_runtime_metrics(registry, database, run_id));
    QZ_CO_TRY_VOID(co_await refresh_team_economics(registry, database, run_id));
  }
  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  if (!snapshot) co_return json::Value(nullptr);
  co_return json::encode(*snapshot);
}

boost::asio::awaitable<Result<std::vector<team::TeamTurnLedgerRow>, std::string>> list_team_run_turns(
    storage::Database& database, std::string run_id) {
  auto list = [run_id](storage::Database& db) -> Result<std::vector<team::TeamTurnLedgerRow>, std::string> {
    // Looked up in the same job as the turns, so that an unknown id is told apart from a run
    // without turns.
    auto row = storage::get_team_run(db, run_id);
    if (!row) return fail(row.error().display());
    if (!*row) return fail("Unknown Team run " + run_id);
    auto turns = team::list_team_turns(db, run_id);
    if (!turns) return fail(turns.error().display());
    return std::move(*turns);
  };
  co_return co_await on_team_database(database, std::move(list));
}

boost::asio::awaitable<Result<team::TeamRuntimeMetrics, std::string>> read_team_p1_metrics(
    storage::Database& database, std::string run_id) {
  // The time is fixed when the closure is built, so a wait for the database does not shift the
  // moment the metrics are read for.
  auto read = [run_id, now = time::unix_millis()](storage::Database& db) {
    return team::read_team_runtime_metrics(db, run_id, now);
  };
  co_return co_await on_team_database(database, std::move(read));
}

boost::asio::awaitable<Result<team::TeamAcceptanceMetrics, std::string>> read_team_p2_metrics(
    storage::Database& database, std::string run_id) {
  auto read = [run_id, now = time::unix_millis()](storage::Database& db) {
    return team::read_team_acceptance_metrics(db, run_id, now);
  };
  co_return co_await on_team_database(database, std::move(read));
}

}  // namespace qz::team
