#include "storage/records/team_runs.hpp"

#include <fmt/format.h>

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {

Result<TeamRunRow, SqlError> map_team_run_row(const Row& row) {
  TeamRunRow run;
  QZ_TRY(run.id, row.text(0));
  QZ_TRY(run.lead_session_id, row.text(1));
  QZ_TRY(run.project_path, row.text(2));
  QZ_TRY(run.workspace_path, row.text(3));
  QZ_TRY(run.multiplier, row.int64(4));
  QZ_TRY(run.status, row.text(5));
  QZ_TRY(run.mode, row.text(6));
  QZ_TRY(run.config_json, row.text(7));
  QZ_TRY(run.created_at, row.int64(8));
  QZ_TRY(run.completed_at, row.optional_int64(9));
  return run;
}

Result<std::optional<TeamRunRow>, SqlError> read_team_run(Connection& connection, std::string_view run_id) {
  static const std::string sql = fmt::format("SELECT {} FROM team_runs WHERE id = ?1", kTeamRunColumns);
  return query_optional_row(connection, sql, map_team_run_row, run_id);
}

Result<std::optional<TeamRunRow>> get_team_run(Database& database, std::string_view run_id) {
  return database.with_connection([&](Connection& connection) {
    return with_context(read_team_run(connection, run_id), "Get team_run failed: ");
  });
}

}  // namespace qz::storage
