/*
 * Runs two reads as Team database jobs and turns the stored rows into the records the rest of the
 * Team code works with, through team_run_record; the order of the rows is kept as the query
 * returned it.
 */
#include "team/run/team_run_listing.hpp"

#include "storage/records/team_runs.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

boost::asio::awaitable<Result<std::vector<TeamRunRecord>, std::string>> list_interrupted_team_runs(
    storage::Database& database) {
  auto step1 = [](storage::Database& database) { return storage::list_unfinished_team_runs(database); };
  QZ_CO_TRY(auto rows, co_await on_team_database(database, std::move(step1)));
  std::vector<TeamRunRecord> runs;
  runs.reserve(rows.size());
  for (const auto& row : rows) runs.push_back(team_run_record(row));
  co_return runs;
}

boost::asio::awaitable<Result<std::optional<TeamRunRecord>, std::string>> find_team_run_for_lead(
    storage::Database& database, std::string lead_session_id) {
  // The id is captured by copy, so the job owns its string.
  auto step2 = [lead_session_id](storage::Database& database) {
    return storage::get_active_team_run_for_lead(database, lead_session_id);
  };
  QZ_CO_TRY(auto row, co_await on_team_database(database, std::move(step2)));
  // No matching row is a successful, empty answer, not an error.
  if (!row) co_return std::optional<TeamRunRecord>{};
  co_return std::optional<TeamRunRecord>{team_run_record(*row)};
}

}  // namespace qz::team
