#pragma once
// Team run rows: the `TeamRunRow` record, its row mapper and the single-run
// read. Times are Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
