// A project's task list: listing, saving, status changes, the atomic
// completion that scheduled jobs use, reordering and deletion, through the
// task list's service, whose database work runs on the blocking pool. A list
// bound to a shared board changes only through the board's signed
// operations: saves, status changes, reorders and deletes are handed to the
// task share first, and only a list on no board is written here.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/time/clock.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "project_tasks/project_tasks_service.hpp"
#include "remote/task_share/task_share_state.hpp"

namespace qz::subsystems {
namespace project_tasks_detail {

using project_tasks::ProjectTasksService;
using remote::TaskShareState;
using project_tasks::ProjectTask;
using project_tasks::ProjectTaskCompletion;
using Text = std::string;

// Prepares the task, offers it to the board and stores it locally only when the board says the
// list is not shared. A failure in either of the first two steps returns at once, so a failed
// board edit does not fall through to a local write.
boost::asio::awaitable<Result<ProjectTask, Text>> save_task(ProjectTasksService& tasks, TaskShareState& shares,
                                                            ProjectTask task) {
  // One clock reading serves both the preparation and the board edit, so the two cannot disagree
  // on the time.
  const std::int64_t now = time::unix_seconds();
  QZ_CO_TRY(ProjectTask prepared, ProjectTasksService::prepare_save(std::move(task), now));
  // Passed without a move because the prepared task is needed again below, as the answer or as the
  // row to store.
  QZ_CO_TRY(remote::SharedBoardEdit on_board, co_await shares.edit_on_board(prepared, now));
  if (on_board.shared) {
    // The board's own row wins when it sends one; a shared edit without a row answers with the
    // prepared task.
    ProjectTask answered = on_board.row ? std::move(*on_board.row) : std::move(prepared);
    co_return answered;
  }
  co_return co_await tasks.store_task(std::move(prepared));
}

// The board takes a whole task, not a status, so the changed task is worked out first and offered
// there before anything is written.
boost::asio::awaitable<Result<void, Text>> set_status(ProjectTasksService& tasks, TaskShareState& shares, Text id,
                                                      Text status) {
  const std::int64_t now = time::unix_seconds();
  // The id and status are not moved here, since the local write at the end still needs them.
  QZ_CO_TRY(std::optional<ProjectTask> changed, co_await tasks.prepare_status(id, status, now));
  // With no changed task there is nothing to offer the board, and the local call below decides the
  // outcome.
  if (changed) {
    // Moving the task away is fine: the local path works from the id and status alone.
    QZ_CO_TRY(remote::SharedBoardEdit on_board, co_await shares.edit_on_board(std::move(*changed), now));
    if (on_board.shared) co_return Result<void, Text>{};
  }
  co_return co_await tasks.set_status(std::move(id), std::move(status), now);
}

boost::asio::awaitable<Result<void, Text>> reorder_tasks(ProjectTasksService& tasks, TaskShareState& shares,
                                                         Text project_path, std::vector<Text> ordered_ids) {
  // Copies go to the board because a false answer sends the same path and ids to the local
  // reorder. True means the board took the change and an error ends the command, so only a plain
  // false reaches the local write.
  QZ_CO_TRY(bool shared, co_await shares.reorder_on_board(project_path, ordered_ids, time::unix_seconds()));
  if (shared) co_return Result<void, Text>{};
  co_return co_await tasks.reorder_tasks(std::move(project_path), std::move(ordered_ids));
}

boost::asio::awaitable<Result<void, Text>> delete_task(ProjectTasksService& tasks, TaskShareState& shares, Text id) {
  // The board is asked by id alone, and the id is kept for the local delete.
  QZ_CO_TRY(bool shared, co_await shares.delete_on_board(id, time::unix_seconds()));
  if (shared) co_return Result<void, Text>{};
  co_return co_await tasks.delete_task(std::move(id));
}

}  // namespace project_tasks_detail

ipc::Subsystem project_tasks_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace project_tasks_detail;

  const auto tasks = state<ProjectTasksService>("projectTasks");
  // Bound only for the commands that may have to go through a board.
  const auto shares = state<TaskShareState>("taskShares");
  ipc::Subsystem subsystem{.name = "project_tasks"};
  // The table mixes service methods and free functions: for a method the `tasks` binding supplies
  // the object, for a function it fills the first parameter.
  subsystem.commands = {
      command("list_project_tasks", &ProjectTasksService::list_tasks, tasks, optional_arg<std::string>("projectPath")),
      command("save_project_task", &save_task, tasks, shares, arg<ProjectTask>("task")),
      command("set_project_task_status", &set_status, tasks, shares, arg<std::string>("id"),
              arg<std::string>("status")),
      command("complete_project_tasks_atomic", &ProjectTasksService::complete_tasks, tasks,
              arg<std::string>("projectPath"), arg<std::vector<ProjectTaskCompletion>>("completions")),
      command("reorder_project_tasks", &reorder_tasks, tasks, shares, arg<std::string>("projectPath"),
              arg<std::vector<std::string>>("orderedIds")),
      command("delete_project_task", &delete_task, tasks, shares, arg<std::string>("id")),
  };
  subsystem.state = {ipc::managed_service<ProjectTasksService>("ProjectTasksService")};
  return subsystem;
}

}  // namespace qz::subsystems
