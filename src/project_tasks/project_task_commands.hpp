#pragma once
// What the task-list commands do with a project's tasks: the checks and
// stamps of a save, the status change with its completion rule, the atomic
// completion for scheduled jobs, the reorder and the deletion. Failures are
// the commands' own sentences, or a prefix followed by the database error's
// display text. Synchronous: callers run them on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"

namespace qz::storage {
class Database;
}

namespace qz::project_tasks {

// The first failed check of a task to save: a blank id, title or project
// path.
[[nodiscard]] std::optional<std::string> validate_project_task(const project_tasks::ProjectTask& task);

// One project's tasks in list order, or every project's (grouped by path).
[[nodiscard]] Result<std::vector<project_tasks::ProjectTask>, std::string> list_project_tasks(
    storage::Database& database, const std::optional<std::string>& project_path);

// Checks and stamps a task to save: "open" becomes "backlog", a creation
// time of 0 is stamped with `now`, the completion fields follow the status.
[[nodiscard]] Result<project_tasks::ProjectTask, std::string> prepare_project_task_save(project_tasks::ProjectTask task,
                                                                                        std::int64_t now);
// Writes a prepared task to the local table; answers it as stored (an
// existing task keeps its creation time).
[[nodiscard]] Result<project_tasks::ProjectTask, std::string> store_project_task(storage::Database& database,
                                                                                 project_tasks::ProjectTask task);
// The two in turn.
[[nodiscard]] Result<project_tasks::ProjectTask, std::string> save_project_task(storage::Database& database,
                                                                                project_tasks::ProjectTask task,
                                                                                std::int64_t now);

// The stored task with the new status (one of "backlog", "todo",
// "in_progress", "review", "done" or "open", stored as "backlog") and its
// completion rule applied; none for an unknown id.
[[nodiscard]] Result<std::optional<project_tasks::ProjectTask>, std::string> prepare_project_task_status(
    storage::Database& database, const std::string& id, const std::string& status, std::int64_t now);
// The change in the local table; an unknown id changes nothing.
[[nodiscard]] Result<void, std::string> set_project_task_status(storage::Database& database, const std::string& id,
                                                                const std::string& status, std::int64_t now);

// Marks the tasks done in one transaction, all or none; refused for a list on
// a live shared board before anything else is looked at.
[[nodiscard]] Result<void, std::string> complete_project_tasks_checked(
    storage::Database& database, const std::string& project_path,
    const std::vector<project_tasks::ProjectTaskCompletion>& completions, std::int64_t now);

// Positions 0, 1, ... in the order given, in one transaction.
[[nodiscard]] Result<void, std::string> reorder_project_tasks(storage::Database& database,
                                                              const std::string& project_path,
                                                              const std::vector<std::string>& ordered_ids);

// An unknown id succeeds.
[[nodiscard]] Result<void, std::string> delete_project_task(storage::Database& database, const std::string& id);

}  // namespace qz::project_tasks
