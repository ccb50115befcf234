#include "sessions/store/prompt_snapshot.hpp"

#include "storage/connection.hpp"
#include "storage/query/row.hpp"

namespace qz::sessions {
namespace prompt_snapshot_detail {

// One row whether or not the session exists. The binding's subqueries are
// those of the orchestration binding's own read, evaluated only when ?2 is
// set; the runs are judged active as the integration guards list them.
constexpr std::string_view kSnapshotSql =
    "SELECT CASE WHEN ?2 THEN (EXISTS (SELECT 1 FROM orchestration_managed_sessions WHERE session_id = ?1) "
    "OR EXISTS (SELECT 1 FROM orchestration_step_attempts WHERE session_id = ?1) "
    "OR EXISTS (SELECT 1 FROM orchestration_review_executions WHERE session_id = ?1)) END, "
    "EXISTS (SELECT 1 FROM merge_integration_runs WHERE status = 'active'), "
    "s.id IS NOT NULL, s.team_run_id, s.team_role, s.had_activity IS 1 "
    "FROM (SELECT 1) LEFT JOIN sessions AS s ON s.id = ?1";

}  // namespace prompt_snapshot_detail

std::optional<PromptSnapshot> read_prompt_snapshot_without_integration_run(storage::Connection& connection,
                                                                          std::string_view session_id,
                                                                          bool read_orchestration_binding) {
  auto statement = connection.prepare_cached(prompt_snapshot_detail::kSnapshotSql);
  if (!statement.has_value()) return std::nullopt;
  storage::Statement& read = **statement;
  if (!read.bind(1, session_id).has_value()) return std::nullopt;
  if (!read.bind(2, static_cast<std::int64_t>(read_orchestration_binding)).has_value()) return std::nullopt;
  auto stepped = read.step();
  if (!stepped.has_value() || !*stepped) return std::nullopt;
  if (read.column_int64(1) != 0) return std::nullopt;
  PromptSnapshot snapshot;
  if (read_orchestration_binding) snapshot.orchestration_binding = read.column_int64(0) != 0;
  if (read.column_int64(2) != 0) {
    const storage::Row row(read);
    auto run_id = row.optional_text(3);
    auto role = row.optional_text(4);
    if (!run_id.has_value() || !role.has_value()) return std::nullopt;
    snapshot.team_role.emplace(std::move(*run_id), std::move(*role));
    snapshot.had_activity = read.column_int64(5) != 0;
  }
  return snapshot;
}

}  // namespace qz::sessions
