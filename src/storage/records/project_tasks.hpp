#pragma once
// Project tasks: the task boards in project_tasks. Listings in board order,
// the single-task lookup, the whole-task upsert (which keeps a task's
// creation time), the status change with its completion rule, the board
// reorder and the task deletion. Times are Unix seconds. Writers do not look
// at the changed-row count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Database;
class Row;

struct ProjectTask {
  std::string id;
  std::string project_path;
  std::string title;
  std::string details;
  std::string status;
  std::int64_t order_index = 0;
  std::string images = "[]";
  std::optional<std::int64_t> completed_at;
  std::string completion_note;
  std::optional<std::int64_t> completion_percent;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string spec;
  std::string merged_into;
  std::string parent_task_id;
  bool needs_action = false;
  std::string owner_membership_id;
  std::string completed_session_id;
  std::string attachments = "[]";
  friend bool operator==(const ProjectTask&, const ProjectTask&) = default;
};

// Maps the 19 task columns in ProjectTask order; the first unreadable column
// is the failure.
Result<ProjectTask, SqlError> map_project_task_row(const Row& row);

// "Prepare list project_tasks: ", "Query project_tasks: ", "Row iterate: ".
Result<std::vector<ProjectTask>> list_project_task_rows(Database& database, std::string_view project_path);
// Every board, grouped by project. "Prepare list_all project_tasks: ",
// "Query all project_tasks: ", "Row iterate: ".
Result<std::vector<ProjectTask>> list_all_project_task_rows(Database& database);
// "Get project_task: " + error; nullopt for an unknown id.
Result<std::optional<ProjectTask>> get_project_task(Database& database, std::string_view id);
// "Upsert project_task failed: " + error.
Result<void> upsert_project_task(Database& database, const ProjectTask& task);
// 'done' (exactly) keeps a first completion time; any other status clears
// completion time, percentage and completing session (note and merge
// provenance stay). "Set project_task status: " + error.
Result<void> update_project_task_status(Database& database, std::string_view id, std::string_view status,
                                        std::int64_t now);
// The failure of one task's update in the atomic completion of several:
// "Complete project task <id> failed: " + error.
AppError complete_project_task_error(std::string_view task_id, const SqlError& error);

// Gives the listed tasks of the project positions 0, 1, ... in one
// transaction (an id that is not the project's still uses its position).
// "Begin reorder tx: ", "Reorder project_task: ", "Commit reorder tx: ".
Result<void> reorder_project_task_rows(Database& database, std::string_view project_path,
                                       const std::vector<std::string>& ordered_ids);
// "Delete project_task: " + error; an unknown id succeeds.
Result<void> delete_project_task_row(Database& database, std::string_view id);

}  // namespace qz::storage
