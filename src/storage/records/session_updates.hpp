#pragma once
// Session row updates: the columns the running system changes one at a time.
// Each method is one UPDATE under the database lock (atomic by itself, no
// transaction). Flags are written as 1 or 0, an absent text as NULL.
//
// Plain updates succeed also when no row has the id. Checked updates demand
// the row and fail with "<prefix>session <id> was not found" otherwise.

#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {

class Connection;
class Database;

// Plain updates; each fails with its sentence + SQLite's error:
// "Set cli_session_id failed: ", "Set was_open failed: ",
// "Set session worktree failed: ", "Update session status failed: ",
// "Set had_activity failed: ", "Mark session finished failed: ",
// "Update session goal failed: ", "Close session with details failed: ".
Result<void> set_session_cli_session_id(Database& database, std::string_view session_id,
                                        std::string_view cli_session_id);
Result<void> set_session_was_open(Database& database, std::string_view session_id, bool was_open);
// The model the agent reports, for a session created without one: a model
// already stored stays. "Set session model failed: " + error.
Result<void> set_session_model_if_unset(Database& database, std::string_view session_id, std::string_view model);
Result<void> set_session_isolation(Database& database, std::string_view session_id, std::string_view isolation,
                                   std::optional<std::string_view> worktree_path,
                                   std::optional<std::string_view> branch);
Result<void> set_session_status(Database& database, std::string_view session_id, std::string_view status);
Result<void> set_session_had_activity(Database& database, std::string_view session_id);
Result<void> set_session_last_finished_at(Database& database, std::string_view session_id,
                                          std::string_view finished_at);
// An absent summary clears the goal.
Result<void> update_session_goal(Database& database, std::string_view session_id,
                                 std::optional<std::string_view> goal_summary, bool goal_pinned);
// Status 'closed' whatever it was, the CLI id and the model only when given
// (absent keeps the stored one), the close time, and `was_open` 0.
Result<void> close_session_with_details(Database& database, std::string_view session_id,
                                        std::optional<std::string_view> cli_session_id,
                                        std::optional<std::string_view> model, std::string_view closed_at);

// Checked updates: "Update session lifecycle failed: ", "Set session pinned
// failed: ", "Set cli_session_id failed: ", "Set session auto_continue
// failed: ", "Set session base tree failed: " + error, or the same prefix +
// "session <id> was not found".
Result<void> update_session_lifecycle(Database& database, std::string_view session_id, std::string_view status,
                                      bool was_open);
Result<void> set_session_pinned_flag(Database& database, std::string_view session_id, bool is_pinned);
Result<void> set_session_cli_session_id_strict(Database& database, std::string_view session_id,
                                               std::string_view cli_session_id);
Result<void> set_session_auto_continue_flag(Database& database, std::string_view session_id, bool auto_continue);
// Keeps the first non-NULL tree: later calls leave it and still succeed on an
// existing session.
Result<void> set_session_base_tree(Database& database, std::string_view session_id,
                                   std::optional<std::string_view> base_tree_sha);

// Closes the session only when it is neither 'closed' nor 'errored'; returns
// whether it did (false also for an unknown id). Leaves `was_open` and the
// CLI id alone. "mark_session_closed_if_stale failed: " + error.
Result<bool> mark_session_row_closed_if_stale(Database& database, std::string_view session_id,
                                              std::string_view closed_at);

// Replaces the goal summary (absent: NULL) only while the goal is not
// pinned; true when it did (false also for an unknown id). "Refine session
// goal failed: " + error.
Result<bool> refine_session_goal(Database& database, std::string_view session_id,
                                 std::optional<std::string_view> goal_summary);

// Writes back the workspace a session had (absent values: NULL). "Restore
// session workspace failed: " + error, or that prefix + "session <id> was not
// found".
Result<void> restore_session_workspace(Database& database, std::string_view session_id, std::string_view isolation,
                                       std::optional<std::string_view> worktree_path,
                                       std::optional<std::string_view> branch,
                                       std::optional<std::string_view> base_tree_sha);

// Closes a session that claims a worktree another stored session claims too,
// and takes it out of the open set. An unknown id succeeds. "Retire duplicate
// worktree owner failed: " + error.
Result<void> retire_duplicate_worktree_owner(Database& database, std::string_view session_id,
                                             std::string_view closed_at);

// "Set session runtime config failed: " + error, or that prefix + "session
// <id> was not found".
Result<void> set_session_runtime_config(Database& database, std::string_view session_id,
                                        std::optional<std::string_view> model,
                                        std::optional<std::string_view> reasoning_effort);

}  // namespace qz::storage
