#pragma once
// Project tasks: the task boards in project_tasks. Listings in board order,
// the single-task lookup, the whole-task upsert (which keeps a task's
// creation time), the status change with its completion rule, the board
// reorder, the task deletion and the atomic completion of several tasks.
// Times are Unix seconds. Writers other than the completion do not look at
// the changed-row count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Database;
class Row;
}

namespace qz::project_tasks {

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

// One task of an atomic completion: who completed it and which merge
// delivered it.
struct ProjectTaskCompletion {
  std::string id;
  std::string completed_session_id;
  std::string merged_into;
  friend bool operator==(const ProjectTaskCompletion&, const ProjectTaskCompletion&) = default;
};

// The 19 task columns in ProjectTask order, as map_project_task_row reads them.
inline constexpr std::string_view kProjectTaskColumns =
    "id, project_path, title, details, status, order_index, images, completed_at, completion_note, "
    "completion_percent, created_at, updated_at, spec, merged_into, parent_task_id, needs_action, "
    "owner_membership_id, completed_session_id, attachments";

// Maps the 19 task columns in ProjectTask order; the first unreadable column
// is the failure.
Result<ProjectTask, storage::SqlError> map_project_task_row(const storage::Row& row);

// "Prepare list project_tasks: ", "Query project_tasks: ", "Row iterate: ".
Result<std::vector<ProjectTask>> list_project_task_rows(storage::Database& database, std::string_view project_path);
// Every board, grouped by project. "Prepare list_all project_tasks: ",
// "Query all project_tasks: ", "Row iterate: ".
Result<std::vector<ProjectTask>> list_all_project_task_rows(storage::Database& database);
// "Get project_task: " + error; nullopt for an unknown id.
Result<std::optional<ProjectTask>> get_project_task(storage::Database& database, std::string_view id);
// "Upsert project_task failed: " + error.
Result<void> upsert_project_task(storage::Database& database, const ProjectTask& task);
// 'done' (exactly) keeps a first completion time; any other status clears
// completion time, percentage and completing session (note and merge
// provenance stay). "Set project_task status: " + error.
Result<void> update_project_task_status(storage::Database& database, std::string_view id, std::string_view status,
                                        std::int64_t now);
// Marks the listed tasks of the project 'done' (100 %, first completion time
// kept, completing session and merge provenance overwritten) in one
// transaction: all of them or none. The list is checked before the lock (a
// blank path, id, session or provenance, an empty list, a repeated id); a
// task that is not in that project, a failing update or commit rolls every
// update back: "Complete project task <id> failed: task does not exist in
// project <path>", "Complete project task <id> failed: " + error, "Begin
// complete project tasks transaction: ", "Commit complete project tasks
// transaction: " + error.
Result<void> complete_project_tasks(storage::Database& database, std::string_view project_path,
                                    const std::vector<ProjectTaskCompletion>& completions, std::int64_t now);

// Gives the listed tasks of the project positions 0, 1, ... in one
// transaction (an id that is not the project's still uses its position).
// "Begin reorder tx: ", "Reorder project_task: ", "Commit reorder tx: ".
Result<void> reorder_project_task_rows(storage::Database& database, std::string_view project_path,
                                       const std::vector<std::string>& ordered_ids);
// "Delete project_task: " + error; an unknown id succeeds.
Result<void> delete_project_task_row(storage::Database& database, std::string_view id);

}  // namespace qz::project_tasks

// JSON towards the interface: keys in this order (spec after details), every
// key written; JSON-array columns stay strings. Reading needs the eight keys
// without a default; the others fall back to the column defaults.
template <>
struct qz::json::RecordTraits<qz::project_tasks::ProjectTask> {
  using R = project_tasks::ProjectTask;
  static constexpr std::string_view name = "ProjectTask";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("projectPath", &R::project_path), field("title", &R::title),
      field("details", &R::details), field("spec", &R::spec).with_default(), field("status", &R::status),
      field("orderIndex", &R::order_index), field("images", &R::images).with_default(),
      field("completedAt", &R::completed_at).with_default(),
      field("completionNote", &R::completion_note).with_default(),
      field("completionPercent", &R::completion_percent).with_default(), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at), field("mergedInto", &R::merged_into).with_default(),
      field("parentTaskId", &R::parent_task_id).with_default(),
      field("needsAction", &R::needs_action).with_default(),
      field("ownerMembershipId", &R::owner_membership_id).with_default(),
      field("completedSessionId", &R::completed_session_id).with_default(),
      field("attachments", &R::attachments).with_default());
};

template <>
struct qz::json::RecordTraits<qz::project_tasks::ProjectTaskCompletion> {
  using R = project_tasks::ProjectTaskCompletion;
  static constexpr std::string_view name = "ProjectTaskCompletion";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("completedSessionId", &R::completed_session_id),
                      field("mergedInto", &R::merged_into));
};
