/*
 * Wraps each synchronous task command that needs the database in a job and returns that job's
 * awaitable. The methods are plain functions, not coroutines, so their bodies run at the call and
 * only the lambdas are left for the job. Each lambda therefore owns its arguments through move
 * captures and receives the database as a parameter instead of reaching through the service.
 * Validation and stamping of a save run alone in prepare_save, whose result is what store_task
 * expects.
 */
#include "project_tasks/project_tasks_service.hpp"

#include <utility>

#include "core/time/clock.hpp"
#include "project_tasks/project_task_commands.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::project_tasks {

using storage::Database;

// The database is not owned and must outlive the service and its jobs.
ProjectTasksService::ProjectTasksService(Database& database) : database_(database) {}

boost::asio::awaitable<Result<std::vector<ProjectTask>, std::string>> ProjectTasksService::list_tasks(
    std::optional<std::string> project_path) {
  return storage::on_database(database_, [project_path = std::move(project_path)](Database& database) {
    return list_project_tasks(database, project_path);
  });
}

Result<ProjectTask, std::string> ProjectTasksService::prepare_save(ProjectTask task, std::int64_t now) {
  return prepare_project_task_save(std::move(task), now);
}

boost::asio::awaitable<Result<ProjectTask, std::string>> ProjectTasksService::store_task(ProjectTask prepared) {
  // The lambda is not mutable, so its captured task is const and store_project_task, which takes
  // the task by value, works on a copy.
  return storage::on_database(database_, [prepared = std::move(prepared)](Database& database) {
    return store_project_task(database, prepared);
  });
}

boost::asio::awaitable<Result<std::optional<ProjectTask>, std::string>> ProjectTasksService::prepare_status(
    std::string id, std::string status, std::int64_t now) {
  return storage::on_database(database_, [id = std::move(id), status = std::move(status), now](Database& database) {
    return prepare_project_task_status(database, id, status, now);
  });
}

boost::asio::awaitable<Result<void, std::string>> ProjectTasksService::set_status(std::string id, std::string status,
                                                                                  std::int64_t now) {
  return storage::on_database(database_, [id = std::move(id), status = std::move(status), now](Database& database) {
    return set_project_task_status(database, id, status, now);
  });
}

boost::asio::awaitable<Result<void, std::string>> ProjectTasksService::complete_tasks(
    std::string project_path, std::vector<ProjectTaskCompletion> completions) {
  // The time is read while the lambda is built, at the call itself, so a job that has to wait
  // still stamps the moment of the call.
  return storage::on_database(database_, [project_path = std::move(project_path), completions = std::move(completions),
                                          now = time::unix_seconds()](Database& database) {
    return complete_project_tasks_checked(database, project_path, completions, now);
  });
}

boost::asio::awaitable<Result<void, std::string>> ProjectTasksService::reorder_tasks(
    std::string project_path, std::vector<std::string> ordered_ids) {
  return storage::on_database(
      database_, [project_path = std::move(project_path), ordered_ids = std::move(ordered_ids)](Database& database) {
        return reorder_project_tasks(database, project_path, ordered_ids);
      });
}

boost::asio::awaitable<Result<void, std::string>> ProjectTasksService::delete_task(std::string id) {
  return storage::on_database(
      database_, [id = std::move(id)](Database& database) { return delete_project_task(database, id); });
}

}  // namespace qz::project_tasks
