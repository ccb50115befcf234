#pragma once
// ProjectTasksService: what the task-list commands call for a project's own
// task table, one service registered among the managed state objects and
// built on the open main database.
//
// The project_tasks folder: the commands' bodies (`project_task_commands`):
// the checks and stamps of a save, the status change with its completion
// rule, the atomic completion for scheduled jobs, the reorder and the
// deletion.
//
// A list bound to a shared board changes only through the board's signed
// operations, which the task share owns (`remote/task_share/`, reached
// through its `TaskShareState`). This library comes before the task share in
// the build's order, so the arms hand a save, a status change, a reorder or a
// delete to the board first and call the local write here only for a list on
// no board; the atomic completion refuses a list on a live board itself.
//
// What the service keeps between calls: nothing but the database. Every task
// lives in the main database, whose own lock each write takes alone, so the
// service needs no lock or strand of its own.
//
// Database work runs on the blocking pool; a job that does not complete
// answers "The database task could not be completed: ...". The preparation of
// a save touches no database.

#include <boost/asio/awaitable.hpp>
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

class ProjectTasksService {
 public:
  explicit ProjectTasksService(storage::Database& database);
  ProjectTasksService(const ProjectTasksService&) = delete;
  ProjectTasksService& operator=(const ProjectTasksService&) = delete;

  // One project's tasks in list order, or every project's.
  boost::asio::awaitable<Result<std::vector<project_tasks::ProjectTask>, std::string>> list_tasks(
      std::optional<std::string> project_path);

  // The checks and stamps of a save at `now`, before the task goes to a
  // shared board or to the local table.
  [[nodiscard]] static Result<project_tasks::ProjectTask, std::string> prepare_save(project_tasks::ProjectTask task,
                                                                                    std::int64_t now);
  // A prepared task written to the local table, answered as stored.
  boost::asio::awaitable<Result<project_tasks::ProjectTask, std::string>> store_task(
      project_tasks::ProjectTask prepared);

  // The stored task with the new status applied at `now`, none for an
  // unknown id; then the change itself in the local table.
  boost::asio::awaitable<Result<std::optional<project_tasks::ProjectTask>, std::string>> prepare_status(
      std::string id, std::string status, std::int64_t now);
  boost::asio::awaitable<Result<void, std::string>> set_status(std::string id, std::string status, std::int64_t now);

  // The scheduled jobs' completion, all or none, stamped with the time of the
  // call.
  boost::asio::awaitable<Result<void, std::string>> complete_tasks(
      std::string project_path, std::vector<project_tasks::ProjectTaskCompletion> completions);

  boost::asio::awaitable<Result<void, std::string>> reorder_tasks(std::string project_path,
                                                                  std::vector<std::string> ordered_ids);
  boost::asio::awaitable<Result<void, std::string>> delete_task(std::string id);

 private:
  storage::Database& database_;
};

}  // namespace qz::project_tasks
