/*
 * Puts the task commands' rules in front of the table functions and turns their errors into
 * displayed text with a prefix for the step that failed. A save runs validation, status renaming,
 * time stamps and the completion rule in memory, then an upsert and a read back; a status change
 * first prepares the stored row, then runs a separate update. The current time comes in as an
 * argument, so one operation uses a single value for all its stamps.
 */
#include "project_tasks/project_task_commands.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/displayed_error.hpp"
#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::project_tasks {
namespace {

// The statuses a status change accepts, matched exactly and with case. The former name "open" is
// accepted too, and current_status maps it.
constexpr std::array<std::string_view, 6> kTaskStatuses = {"backlog", "todo", "in_progress", "review", "done", "open"};

// "open" is the former name of "backlog".
std::string current_status(std::string status) { return status == "open" ? std::string("backlog") : status; }

// Leaving "done" clears the completion; entering it stamps the time once.
void apply_completion_rule(project_tasks::ProjectTask& task, std::int64_t now) {
  // For example, a task moved from done to review loses its completion time and session, while one
  // saved as done with a completion time of 100 keeps 100 even when now is 200.
  if (task.status != "done") {
    task.completed_at.reset();
    task.completed_session_id.clear();
  } else if (!task.completed_at.has_value()) {
    task.completed_at = now;
  }
}

}  // namespace

std::optional<std::string> validate_project_task(const project_tasks::ProjectTask& task) {
  if (is_blank(task.id)) return "Task id must not be empty";
  if (is_blank(task.title)) return "Task title must not be empty";
  if (is_blank(task.project_path)) return "Task project path must not be empty";
  return std::nullopt;
}

Result<std::vector<project_tasks::ProjectTask>, std::string> list_project_tasks(
    storage::Database& database, const std::optional<std::string>& project_path) {
  constexpr std::string_view kPrefix = "Failed to list project tasks: ";
  // Only an absent path lists every project; an empty string is still used as a filter.
  if (project_path.has_value())
    return displayed(project_tasks::list_project_task_rows(database, *project_path), kPrefix);
  return displayed(project_tasks::list_all_project_task_rows(database), kPrefix);
}

Result<project_tasks::ProjectTask, std::string> prepare_project_task_save(project_tasks::ProjectTask task,
                                                                          std::int64_t now) {
  if (auto refusal = validate_project_task(task)) return fail(std::move(*refusal));
  task.status = current_status(std::move(task.status));
  // A creation time of 0 marks a new task. With now at 100, a task with both times 0 gets 100 for
  // both; one created at 40 keeps 40 and gets 100 as its update time.
  if (task.created_at != 0) {
    task.updated_at = now;
  } else {
    task.created_at = now;
    if (task.updated_at == 0) task.updated_at = now;
  }
  apply_completion_rule(task, now);
  return task;
}

Result<project_tasks::ProjectTask, std::string> store_project_task(storage::Database& database,
                                                                   project_tasks::ProjectTask task) {
  constexpr std::string_view kPrefix = "Failed to save project task: ";
  QZ_TRY_VOID(displayed(project_tasks::upsert_project_task(database, task), kPrefix));
  // An existing task keeps its first creation time: answer what was stored.
  QZ_TRY(std::optional<project_tasks::ProjectTask> stored,
         displayed(project_tasks::get_project_task(database, task.id), kPrefix));
  // Only the creation time is taken from the row; the other fields are answered as passed in. If
  // the row is gone by the time of this read, the passed creation time stays.
  if (stored.has_value()) task.created_at = stored->created_at;
  return task;
}

Result<project_tasks::ProjectTask, std::string> save_project_task(storage::Database& database,
                                                                  project_tasks::ProjectTask task, std::int64_t now) {
  QZ_TRY(project_tasks::ProjectTask prepared, prepare_project_task_save(std::move(task), now));
  return store_project_task(database, std::move(prepared));
}

Result<std::optional<project_tasks::ProjectTask>, std::string> prepare_project_task_status(storage::Database& database,
                                                                                           const std::string& id,
                                                                                           const std::string& status,
                                                                                           std::int64_t now) {
  if (std::find(kTaskStatuses.begin(), kTaskStatuses.end(), status) == kTaskStatuses.end()) {
    return fail("Invalid task status: " + status);
  }
  QZ_TRY(std::optional<project_tasks::ProjectTask> stored,
         displayed(project_tasks::get_project_task(database, id), "Failed to load project task: "));
  if (!stored.has_value()) return stored;
  stored->status = current_status(status);
  stored->updated_at = now;
  apply_completion_rule(*stored, now);
  return stored;
}

Result<void, std::string> set_project_task_status(storage::Database& database, const std::string& id,
                                                  const std::string& status, std::int64_t now) {
  // Run for its refusals only: a bad status or a failed read stops here, and the prepared task is
  // dropped. An unknown id passes, and the update below then matches no row.
  QZ_TRY_VOID(prepare_project_task_status(database, id, status, now));
  // The local table takes the status as requested: a former "open" stays
  // until the start-up migration renames it (a save renames it at once).
  return displayed(project_tasks::update_project_task_status(database, id, status, now),
                   "Failed to update task status: ");
}

Result<void, std::string> complete_project_tasks_checked(
    storage::Database& database, const std::string& project_path,
    const std::vector<project_tasks::ProjectTaskCompletion>& completions, std::int64_t now) {
  // A failed read of the board state also stops the completion, so an unknown state is not taken
  // for an unshared one.
  QZ_TRY(bool shared, displayed(storage::board_path_is_sync_guarded(database, project_path),
                                "Failed to read shared-board synchronization state: "));
  if (shared) {
    return fail(std::string(
        "Scheduled jobs cannot complete tasks on a shared task board. Complete tasks from the Task Board so the "
        "signed encrypted change is synchronized to every collaborator."));
  }
  return displayed(project_tasks::complete_project_tasks(database, project_path, completions, now),
                   "Failed to complete project tasks atomically: ");
}

Result<void, std::string> reorder_project_tasks(storage::Database& database, const std::string& project_path,
                                                const std::vector<std::string>& ordered_ids) {
  if (is_blank(project_path)) return fail(std::string("Project path must not be empty"));
  return displayed(project_tasks::reorder_project_task_rows(database, project_path, ordered_ids),
                   "Failed to reorder project tasks: ");
}

Result<void, std::string> delete_project_task(storage::Database& database, const std::string& id) {
  // The row itself is not used; the read only makes a failing lookup stop the deletion under its
  // own prefix. A missing row is no failure here, and the delete then matches nothing.
  QZ_TRY_VOID(displayed(project_tasks::get_project_task(database, id), "Failed to load the task to delete: "));
  return displayed(project_tasks::delete_project_task_row(database, id), "Failed to delete project task: ");
}

}  // namespace qz::project_tasks
