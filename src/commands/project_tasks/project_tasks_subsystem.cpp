// A project's task list: listing, saving, status changes, the atomic
// completion that scheduled jobs use, reordering and deletion. Each command's
// database work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/claude_code/session/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "core/time/clock.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "lifecycle/project_tasks/project_task_commands.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::subsystems {
namespace project_tasks_detail {

using commands::on_main_database;
using storage::Database;
using storage::ProjectTask;
using storage::ProjectTaskCompletion;

auto list_tasks(agents::AppState& state, std::optional<std::string> project_path) {
  return on_main_database(state, [project_path = std::move(project_path)](Database& database) {
    return lifecycle::list_project_tasks(database, project_path);
  });
}

auto save_task(agents::AppState& state, ProjectTask task) {
  return on_main_database(state, [task = std::move(task), now = time::unix_seconds()](Database& database) {
    return lifecycle::save_project_task(database, task, now);
  });
}

auto set_status(agents::AppState& state, std::string id, std::string status) {
  return on_main_database(state, [id = std::move(id), status = std::move(status)](Database& database) {
    return lifecycle::set_project_task_status(database, id, status, time::unix_seconds());
  });
}

auto complete_tasks(agents::AppState& state, std::string project_path, std::vector<ProjectTaskCompletion> completions) {
  return on_main_database(state, [project_path = std::move(project_path), completions = std::move(completions),
                                  now = time::unix_seconds()](Database& database) {
    return lifecycle::complete_project_tasks_checked(database, project_path, completions, now);
  });
}

auto reorder_tasks(agents::AppState& state, std::string project_path, std::vector<std::string> ordered_ids) {
  return on_main_database(state, [project_path = std::move(project_path),
                                  ordered_ids = std::move(ordered_ids)](Database& database) {
    return lifecycle::reorder_project_tasks(database, project_path, ordered_ids);
  });
}

auto delete_task(agents::AppState& state, std::string id) {
  return on_main_database(state,
                          [id = std::move(id)](Database& database) { return lifecycle::delete_project_task(database, id); });
}

}  // namespace project_tasks_detail

ipc::Subsystem project_tasks_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace project_tasks_detail;

  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "project_tasks"};
  subsystem.commands = {
      command("list_project_tasks", &list_tasks, app_state, optional_arg<std::string>("projectPath")),
      command("save_project_task", &save_task, app_state, arg<ProjectTask>("task")),
      command("set_project_task_status", &set_status, app_state, arg<std::string>("id"), arg<std::string>("status")),
      command("complete_project_tasks_atomic", &complete_tasks, app_state, arg<std::string>("projectPath"),
              arg<std::vector<ProjectTaskCompletion>>("completions")),
      // A shared board's list changes through its signed operations; every
      // list is local until boards can be bound.
      command("reorder_project_tasks", &reorder_tasks, app_state, arg<std::string>("projectPath"),
              arg<std::vector<std::string>>("orderedIds")),
      command("delete_project_task", &delete_task, app_state, arg<std::string>("id")),
  };
  return subsystem;
}

}  // namespace qz::subsystems

#pragma GCC diagnostic pop
