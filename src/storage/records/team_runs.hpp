#pragma once
// Team run rows: the `TeamRunRow` record, its row mapper and the single-run
// read. Times are Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;
class Database;
class Row;

struct TeamRunRow {
  std::string id;
  std::string lead_session_id;
  std::string project_path;
  std::string workspace_path;
  std::int64_t multiplier = 0;
  std::string status;  // running, quota_paused, draining, interrupted, completed
  std::string mode;    // advisory or strict
  std::string config_json;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> completed_at;
  friend bool operator==(const TeamRunRow&, const TeamRunRow&) = default;
};

// The ten columns in record order, for every statement that reads runs.
inline constexpr std::string_view kTeamRunColumns =
    "id, lead_session_id, project_path, workspace_path, multiplier, status, mode, config_json, created_at, "
    "completed_at";

Result<TeamRunRow, SqlError> map_team_run_row(const Row& row);

// The run with this id on the caller's connection; nullopt when none.
Result<std::optional<TeamRunRow>, SqlError> read_team_run(Connection& connection, std::string_view run_id);

// "Get team_run failed: " + error; absent when no run has the id.
Result<std::optional<TeamRunRow>> get_team_run(Database& database, std::string_view run_id);
Result<std::optional<TeamRunRow>> get_team_run(Connection& connection, std::string_view run_id);

struct NewTeamRun {
  std::string_view id{};
  std::string_view lead_session_id{};
  std::string_view project_path{};
  std::string_view workspace_path{};
  std::int64_t multiplier = 0;
  std::string_view status{};
  std::string_view mode{};
  std::string_view config_json{};
  std::int64_t created_at = 0;
};

// The run row and its control row in one transaction. "Begin Team run insert
// failed: ", "Insert team_run failed: ", "Insert Team run control failed: ",
// "Commit Team run insert failed: " + error.
Result<void> insert_team_run(Database& database, const NewTeamRun& run);
// Running, quota-paused, draining or interrupted runs, newest first.
Result<std::vector<TeamRunRow>> list_unfinished_team_runs(Database& database);
// The lead's newest unfinished run. "Get active team_run for lead failed: " + error.
Result<std::optional<TeamRunRow>> get_active_team_run_for_lead(Database& database, std::string_view lead_session_id);
// An absent completion time keeps the stored one. "Update team_run failed: " + error.
Result<void> set_team_run_status(Database& database, std::string_view id, std::string_view status,
                                 std::optional<std::int64_t> completed_at);
Result<void> set_team_run_status(Connection& connection, std::string_view id, std::string_view status,
                                 std::optional<std::int64_t> completed_at);
// "Update team_run mode failed: " + error.
Result<void> set_team_run_mode(Database& database, std::string_view id, std::string_view mode);
// An absent configuration keeps the stored one. "Update Team run scale failed: " + error.
Result<void> set_team_run_multiplier(Database& database, std::string_view id, std::int64_t multiplier,
                                     std::optional<std::string_view> config_json);
// "Update team_run config failed: " + error.
Result<void> set_team_run_config(Database& database, std::string_view id, std::string_view config_json);

// Absent values write NULL: (none, none) releases the session.
Result<void> set_session_team_role(Database& database, std::string_view session_id,
                                   std::optional<std::string_view> team_run_id,
                                   std::optional<std::string_view> team_role);
Result<void> set_session_team_role(Connection& connection, std::string_view session_id,
                                   std::optional<std::string_view> team_run_id,
                                   std::optional<std::string_view> team_role);
// The Team columns of a session row.
struct SessionTeamInfo {
  std::optional<std::string> team_run_id;
  std::optional<std::string> team_role;
  friend bool operator==(const SessionTeamInfo&, const SessionTeamInfo&) = default;
};

// The session's Team columns on the caller's connection; nullopt for an
// unknown session, the wrapper's error unchanged.
Result<std::optional<SessionTeamInfo>, SqlError> read_session_team_info(Connection& connection,
                                                                        std::string_view session_id);
// Absent for an unknown session. "Get session team info failed: " + error.
Result<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>> get_session_team_role(
    Database& database, std::string_view session_id);
// The same on a connection whose lock the caller already holds.
Result<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>> get_session_team_role(
    Connection& connection, std::string_view session_id);

// What a prompt reads of its session's row, in one statement: the Team
// columns as get_session_team_role answers them, and whether the session is
// already marked as having had activity (false for an unknown session and
// when the row cannot be read).
struct SessionTeamRoleAndActivity {
  Result<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>> team_role =
      std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>{};
  bool had_activity = false;
};
SessionTeamRoleAndActivity read_session_team_role_and_activity(Connection& connection, std::string_view session_id);
// (id, status) of the run's provisional workers by id.
Result<std::vector<std::pair<std::string, std::string>>> list_team_start_workers(Database& database,
                                                                                 std::string_view run_id);

}  // namespace qz::storage

template <>
struct qz::json::RecordTraits<qz::storage::TeamRunRow> {
  using R = storage::TeamRunRow;
  static constexpr std::string_view name = "TeamRunRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("leadSessionId", &R::lead_session_id), field("projectPath", &R::project_path),
      field("workspacePath", &R::workspace_path), field("multiplier", &R::multiplier), field("status", &R::status),
      field("mode", &R::mode), field("configJson", &R::config_json), field("createdAt", &R::created_at),
      field("completedAt", &R::completed_at));
};
