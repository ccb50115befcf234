#pragma once
// Single-row readers of the team tables and of sessions, for the team-run
// store's lifecycle decisions. Each runs on the caller's connection (inside
// its lock and, usually, its transaction), returns the mapped value, nullopt
// for no row, or the wrapper's error unchanged for the caller to word.
// EXISTS and COUNT readers always have a row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
class Row;
}  // namespace qz::storage

namespace qz::team {

struct TeamRunControl {
  std::string run_id;
  std::string admission_state;
  std::uint64_t cancellation_epoch = 0;
  std::string active_turns_json;
  std::uint64_t base_generation = 0;
  std::optional<std::string> base_head;
  std::string base_dirty_paths_json;
  std::string base_state;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const TeamRunControl&, const TeamRunControl&) = default;
};

struct TeamWorkerSession {
  std::optional<std::string> team_run_id;
  std::optional<std::string> team_role;
  std::string project_path;
  std::string isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::string status;
  friend bool operator==(const TeamWorkerSession&, const TeamWorkerSession&) = default;
};

struct SessionWorkspace {
  std::string project_path;
  std::string isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  friend bool operator==(const SessionWorkspace&, const SessionWorkspace&) = default;
};

struct TeamRunEpoch {
  std::int64_t created_at = 0;
  std::optional<std::int64_t> completed_at;
  friend bool operator==(const TeamRunEpoch&, const TeamRunEpoch&) = default;
};

enum class TeamRunEvent { kRegistered, kAbortClaimed };

template <class T>
using TeamRead = Result<std::optional<T>, storage::SqlError>;

// Maps the ten team_run_control columns; JSON columns stay text.
Result<TeamRunControl, storage::SqlError> map_team_run_control_row(const storage::Row& row);

TeamRead<std::string> read_team_run_status(storage::Connection& connection, std::string_view run_id);
TeamRead<std::string> find_active_team_run_for_lead(storage::Connection& connection, std::string_view lead_session_id);
TeamRead<std::pair<std::string, std::string>> read_team_run_lead_and_status(storage::Connection& connection,
                                                                            std::string_view run_id);
TeamRead<TeamRunEpoch> read_team_run_epoch(storage::Connection& connection, std::string_view run_id);
TeamRead<TeamWorkerSession> read_team_worker_session(storage::Connection& connection, std::string_view session_id);
TeamRead<SessionWorkspace> read_session_workspace(storage::Connection& connection, std::string_view session_id);
Result<std::int64_t, storage::SqlError> count_team_worker_sessions(storage::Connection& connection,
                                                                   std::string_view run_id);
Result<bool, storage::SqlError> team_run_registered_exists(storage::Connection& connection, std::string_view run_id);
Result<bool, storage::SqlError> team_run_abort_claim_exists(storage::Connection& connection, std::string_view run_id);
// Whether a row of that event kind exists (no column is read).
Result<bool, storage::SqlError> team_event_row_present(storage::Connection& connection, std::string_view run_id,
                                                       TeamRunEvent event);
TeamRead<TeamRunControl> read_team_run_control_row(storage::Connection& connection, std::string_view run_id);
TeamRead<std::pair<std::string, std::string>> read_team_admission_and_status(storage::Connection& connection,
                                                                             std::string_view run_id);
Result<bool, storage::SqlError> team_run_control_exists(storage::Connection& connection, std::string_view run_id);
TeamRead<std::int64_t> read_team_cancellation_epoch(storage::Connection& connection, std::string_view run_id);
// A negative stored generation is an out-of-range failure.
TeamRead<std::uint64_t> read_team_base_generation(storage::Connection& connection, std::string_view run_id);

}  // namespace qz::team
