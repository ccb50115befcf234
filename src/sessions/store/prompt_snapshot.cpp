/*
 * Answers a prompt's database questions from one row of one statement, or gives nothing so that
 * the caller falls back to its separate reads. A statement failure, an active integration run or
 * an undecodable Team column each discards the whole snapshot, so a partly filled one is never
 * returned.
 */
#include "sessions/store/prompt_snapshot.hpp"

#include "storage/connection.hpp"
#include "storage/query/row.hpp"

namespace qz::sessions {

std::optional<PromptSnapshot> read_prompt_snapshot_without_integration_run(storage::Connection& connection,
                                                                          std::string_view session_id,
                                                                          bool read_orchestration_binding) {
  auto statement = connection.prepare_cached(kPromptSnapshotSql);
  if (!statement.has_value()) return std::nullopt;
  storage::Statement& read = **statement;
  if (!read.bind(1, session_id).has_value()) return std::nullopt;
  if (!read.bind(2, static_cast<std::int64_t>(read_orchestration_binding)).has_value()) return std::nullopt;
  auto stepped = read.step();
  if (!stepped.has_value() || !*stepped) return std::nullopt;
  if (read.column_int64(1) != 0) return std::nullopt;
  PromptSnapshot snapshot;
  // Column 0 is NULL when the binding was not asked for; leaving the field unset keeps that apart
  // from a false answer.
  if (read_orchestration_binding) snapshot.orchestration_binding = read.column_int64(0) != 0;
  // An unknown session still yields a row through the LEFT JOIN, so it gets a snapshot with
  // team_role unset.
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
