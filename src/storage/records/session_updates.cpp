#include "storage/records/session_updates.hpp"

#include <fmt/format.h>

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {

namespace session_updates_detail {

template <class... Args>
Result<std::int64_t> run_update(Database& database, std::string_view lead, std::string_view sql, const Args&... args) {
  return database.with_connection([&](Connection& connection) -> Result<std::int64_t> {
    return with_context(execute_sql_with_params(connection, sql, args...), lead);
  });
}

template <class... Args>
Result<void> plain_update(Database& database, std::string_view lead, std::string_view sql, const Args&... args) {
  QZ_TRY_VOID(run_update(database, lead, sql, args...));
  return {};
}

// The row is the primary key's, so the count is 0 or 1; anything else than
// exactly one is the not-found case.
template <class... Args>
Result<void> checked_update(Database& database, std::string_view lead, std::string_view session_id,
                            std::string_view sql, const Args&... args) {
  QZ_TRY(std::int64_t changed, run_update(database, lead, sql, args...));
  if (changed != 1) return fail(AppError::database(fmt::format("{}session {} was not found", lead, session_id)));
  return {};
}

}  // namespace session_updates_detail

Result<void> set_session_cli_session_id(Database& database, std::string_view session_id,
                                        std::string_view cli_session_id) {
  return session_updates_detail::plain_update(
      database, "Set cli_session_id failed: ", "UPDATE sessions SET cli_session_id = ?1 WHERE id = ?2", cli_session_id,
      session_id);
}

Result<void> set_session_model_if_unset(Database& database, std::string_view session_id, std::string_view model) {
  return session_updates_detail::plain_update(
      database, "Set session model failed: ",
      "UPDATE sessions SET model = ?1 WHERE id = ?2 AND (model IS NULL OR model = '')", model, session_id);
}

Result<void> set_session_was_open(Database& database, std::string_view session_id, bool was_open) {
  return session_updates_detail::plain_update(
      database, "Set was_open failed: ", "UPDATE sessions SET was_open = ?1 WHERE id = ?2", was_open, session_id);
}

Result<void> set_session_isolation(Database& database, std::string_view session_id, std::string_view isolation,
                                   std::optional<std::string_view> worktree_path,
                                   std::optional<std::string_view> branch) {
  return session_updates_detail::plain_update(
      database, "Set session worktree failed: ",
      "UPDATE sessions SET isolation = ?1, worktree_path = ?2, branch = ?3 WHERE id = ?4", isolation, worktree_path,
      branch, session_id);
}

Result<void> set_session_status(Database& database, std::string_view session_id, std::string_view status) {
  return session_updates_detail::plain_update(
      database, "Update session status failed: ", "UPDATE sessions SET status = ?1 WHERE id = ?2", status, session_id);
}

Result<void> set_session_had_activity(Database& database, std::string_view session_id) {
  constexpr std::string_view kLead = "Set had_activity failed: ";
  // Every prompt marks its session: the statement is cached, and a session
  // already marked is left alone instead of being rewritten.
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY(CachedStatement update,
           with_context(connection.prepare_cached(
                            "UPDATE sessions SET had_activity = 1 WHERE id = ?1 AND had_activity IS NOT 1"),
                        kLead));
    QZ_TRY_VOID(with_context(execute_with_params(*update, session_id), kLead));
    return {};
  });
}

Result<void> set_session_last_finished_at(Database& database, std::string_view session_id,
                                          std::string_view finished_at) {
  return session_updates_detail::plain_update(
      database, "Mark session finished failed: ", "UPDATE sessions SET last_finished_at = ?1 WHERE id = ?2",
      finished_at, session_id);
}

Result<void> update_session_goal(Database& database, std::string_view session_id,
                                 std::optional<std::string_view> goal_summary, bool goal_pinned) {
  return session_updates_detail::plain_update(
      database, "Update session goal failed: ", "UPDATE sessions SET goal_summary = ?1, goal_pinned = ?2 WHERE id = ?3",
      goal_summary, goal_pinned, session_id);
}

Result<void> close_session_with_details(Database& database, std::string_view session_id,
                                        std::optional<std::string_view> cli_session_id,
                                        std::optional<std::string_view> model, std::string_view closed_at) {
  // Both come from registries of this run, which a restart empties: an id or
  // model this run never learnt keeps the stored one, so the conversation
  // can still be resumed.
  return session_updates_detail::plain_update(
      database, "Close session with details failed: ",
      "UPDATE sessions SET status = 'closed', cli_session_id = COALESCE(?1, cli_session_id), "
      "model = COALESCE(?2, model), closed_at = ?3, was_open = 0 WHERE id = ?4",
      cli_session_id, model, closed_at, session_id);
}

Result<void> update_session_lifecycle(Database& database, std::string_view session_id, std::string_view status,
                                      bool was_open) {
  return session_updates_detail::checked_update(database, "Update session lifecycle failed: ", session_id,
                                                "UPDATE sessions SET status = ?1, was_open = ?2 WHERE id = ?3", status,
                                                was_open, session_id);
}

Result<void> set_session_pinned_flag(Database& database, std::string_view session_id, bool is_pinned) {
  return session_updates_detail::checked_update(database, "Set session pinned failed: ", session_id,
                                                "UPDATE sessions SET is_pinned = ?1 WHERE id = ?2", is_pinned,
                                                session_id);
}

Result<void> set_session_cli_session_id_strict(Database& database, std::string_view session_id,
                                               std::string_view cli_session_id) {
  return session_updates_detail::checked_update(database, "Set cli_session_id failed: ", session_id,
                                                "UPDATE sessions SET cli_session_id = ?1 WHERE id = ?2", cli_session_id,
                                                session_id);
}

Result<void> set_session_auto_continue_flag(Database& database, std::string_view session_id, bool auto_continue) {
  return session_updates_detail::checked_update(database, "Set session auto_continue failed: ", session_id,
                                                "UPDATE sessions SET auto_continue = ?1 WHERE id = ?2", auto_continue,
                                                session_id);
}

Result<void> set_session_base_tree(Database& database, std::string_view session_id,
                                   std::optional<std::string_view> base_tree_sha) {
  // SQLite counts the matched row as changed even when COALESCE keeps the
  // stored tree, so only a missing session is not found.
  return session_updates_detail::checked_update(
      database, "Set session base tree failed: ", session_id,
      "UPDATE sessions SET base_tree_sha = COALESCE(base_tree_sha, ?1) WHERE id = ?2", base_tree_sha, session_id);
}

Result<bool> mark_session_row_closed_if_stale(Database& database, std::string_view session_id,
                                              std::string_view closed_at) {
  QZ_TRY(std::int64_t changed,
         session_updates_detail::run_update(database, "mark_session_closed_if_stale failed: ",
                                            "UPDATE sessions SET status = 'closed', closed_at = ?1 WHERE id = ?2 AND "
                                            "status NOT IN ('closed', 'errored')",
                                            closed_at, session_id));
  return changed > 0;
}

Result<bool> refine_session_goal(Database& database, std::string_view session_id,
                                 std::optional<std::string_view> goal_summary) {
  QZ_TRY(std::int64_t changed,
         session_updates_detail::run_update(database, "Refine session goal failed: ",
                                            "UPDATE sessions SET goal_summary = ?1, goal_pinned = 0 WHERE id = ?2 AND "
                                            "goal_pinned = 0",
                                            goal_summary, session_id));
  return changed > 0;
}

Result<void> restore_session_workspace(Database& database, std::string_view session_id, std::string_view isolation,
                                       std::optional<std::string_view> worktree_path,
                                       std::optional<std::string_view> branch,
                                       std::optional<std::string_view> base_tree_sha) {
  return session_updates_detail::checked_update(
      database, "Restore session workspace failed: ", session_id,
      "UPDATE sessions SET isolation = ?1, worktree_path = ?2, branch = ?3, base_tree_sha = ?4 WHERE id = ?5",
      isolation, worktree_path, branch, base_tree_sha, session_id);
}

Result<void> retire_duplicate_worktree_owner(Database& database, std::string_view session_id,
                                             std::string_view closed_at) {
  return session_updates_detail::plain_update(
      database, "Retire duplicate worktree owner failed: ",
      "UPDATE sessions SET status = 'closed', was_open = 0, closed_at = ?1 WHERE id = ?2", closed_at, session_id);
}

Result<void> set_session_runtime_config(Database& database, std::string_view session_id,
                                        std::optional<std::string_view> model,
                                        std::optional<std::string_view> reasoning_effort) {
  return session_updates_detail::checked_update(
      database, "Set session runtime config failed: ", session_id,
      "UPDATE sessions SET model = ?1, reasoning_effort = ?2 WHERE id = ?3", model, reasoning_effort, session_id);
}

}  // namespace qz::storage
