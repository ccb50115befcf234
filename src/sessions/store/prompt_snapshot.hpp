#pragma once
// What a prompt's dispatch reads of the database when no supervised
// integration run is active, which is nearly always: in one statement, so in
// one snapshot without a transaction around it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qz::storage {
class Connection;
}

namespace qz::sessions {

// The statement: one row whether or not the session exists (?1 its id). The
// binding's subqueries are those of the orchestration binding's own read,
// evaluated only when ?2 is set; the runs are judged active as the
// integration guards list them.
inline constexpr std::string_view kPromptSnapshotSql =
    "SELECT CASE WHEN ?2 THEN (EXISTS (SELECT 1 FROM orchestration_managed_sessions WHERE session_id = ?1) "
    "OR EXISTS (SELECT 1 FROM orchestration_step_attempts WHERE session_id = ?1) "
    "OR EXISTS (SELECT 1 FROM orchestration_review_executions WHERE session_id = ?1)) END, "
    "EXISTS (SELECT 1 FROM merge_integration_runs WHERE status = 'active'), "
    "s.id IS NOT NULL, s.team_run_id, s.team_role, s.had_activity IS 1 "
    "FROM (SELECT 1) LEFT JOIN sessions AS s ON s.id = ?1";

struct PromptSnapshot {
  // Whether an orchestration run manages the session; read only when asked.
  std::optional<bool> orchestration_binding;
  // The session row's Team run id and role; none for an unknown session.
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> team_role;
  // The session is already marked as having had activity.
  bool had_activity = false;
};

// The session's orchestration binding (when `read_orchestration_binding`),
// its Team columns and activity mark, as the reads of their own records
// answer them. Nothing when any supervised integration run is active (the
// caller then reads the runs), or when the statement or one of its values
// fails: the caller's reads of their own records then give each failure its
// own text. On a connection whose lock the caller holds.
std::optional<PromptSnapshot> read_prompt_snapshot_without_integration_run(storage::Connection& connection,
                                                                          std::string_view session_id,
                                                                          bool read_orchestration_binding);

}  // namespace qz::sessions
