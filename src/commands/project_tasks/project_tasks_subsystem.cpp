// A project's task list: listing, saving, status changes, the atomic
// completion that scheduled jobs use, reordering and deletion. Each command's
// database work runs on the blocking pool. A list bound to a shared board
// changes only through the board's signed operations: saves, status
// changes, reorders and deletes are handed to the board first, and only a
// list on no board is written here.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "core/time/clock.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "project_tasks/project_task_commands.hpp"
#include "remote/task_share/edits/shared_task_edits.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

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

using Text = std::string;
using remote::TaskShareState;

boost::asio::awaitable<Result<ProjectTask, Text>> save_task(agents::AppState& state, TaskShareState& shares,
                                                            ProjectTask task) {
  const std::int64_t now = time::unix_seconds();
  QZ_CO_TRY(ProjectTask prepared, lifecycle::prepare_project_task_save(std::move(task), now));
  QZ_CO_TRY(remote::SharedBoardEdit on_board,
            co_await remote::require_v2_board(shares.context(), state.database, prepared, now));
  if (on_board.shared) {
    ProjectTask answered = on_board.row ? std::move(*on_board.row) : std::move(prepared);
    co_return answered;
  }
  auto store = [prepared = std::move(prepared)](Database& database) {
    return lifecycle::store_project_task(database, prepared);
  };
  co_return co_await on_main_database(state, std::move(store));
}

boost::asio::awaitable<Result<void, Text>> set_status(agents::AppState& state, TaskShareState& shares, Text id,
                                                      Text status) {
  const std::int64_t now = time::unix_seconds();
  auto prepare = [id, status, now](Database& database) {
    return lifecycle::prepare_project_task_status(database, id, status, now);
  };
  QZ_CO_TRY(std::optional<ProjectTask> changed, co_await on_main_database(state, std::move(prepare)));
  if (changed) {
    QZ_CO_TRY(remote::SharedBoardEdit on_board,
              co_await remote::require_v2_board(shares.context(), state.database, std::move(*changed), now));
    if (on_board.shared) co_return Result<void, Text>{};
  }
  auto store = [id = std::move(id), status = std::move(status), now](Database& database) {
    return lifecycle::set_project_task_status(database, id, status, now);
  };
  co_return co_await on_main_database(state, std::move(store));
}

auto complete_tasks(agents::AppState& state, std::string project_path, std::vector<ProjectTaskCompletion> completions) {
  return on_main_database(state, [project_path = std::move(project_path), completions = std::move(completions),
                                  now = time::unix_seconds()](Database& database) {
    return lifecycle::complete_project_tasks_checked(database, project_path, completions, now);
  });
}

boost::asio::awaitable<Result<void, Text>> reorder_tasks(agents::AppState& state, TaskShareState& shares,
                                                         Text project_path, std::vector<Text> ordered_ids) {
  QZ_CO_TRY(bool shared, co_await remote::reorder_on_shared_board(shares.context(), state.database, project_path,
                                                                   ordered_ids, time::unix_seconds()));
  if (shared) co_return Result<void, Text>{};
  auto store = [project_path = std::move(project_path), ordered_ids = std::move(ordered_ids)](Database& database) {
    return lifecycle::reorder_project_tasks(database, project_path, ordered_ids);
  };
  co_return co_await on_main_database(state, std::move(store));
}

boost::asio::awaitable<Result<void, Text>> delete_task(agents::AppState& state, TaskShareState& shares, Text id) {
  QZ_CO_TRY(bool shared,
            co_await remote::delete_on_shared_board(shares.context(), state.database, id, time::unix_seconds()));
  if (shared) co_return Result<void, Text>{};
  auto store = [id = std::move(id)](Database& database) { return lifecycle::delete_project_task(database, id); };
  co_return co_await on_main_database(state, std::move(store));
}

}  // namespace project_tasks_detail

ipc::Subsystem project_tasks_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace project_tasks_detail;

  const auto app_state = state<agents::AppState>("state");
  const auto shares = state<TaskShareState>("taskShares");
  ipc::Subsystem subsystem{.name = "project_tasks"};
  subsystem.commands = {
      command("list_project_tasks", &list_tasks, app_state, optional_arg<std::string>("projectPath")),
      command("save_project_task", &save_task, app_state, shares, arg<ProjectTask>("task")),
      command("set_project_task_status", &set_status, app_state, shares, arg<std::string>("id"),
              arg<std::string>("status")),
      command("complete_project_tasks_atomic", &complete_tasks, app_state, arg<std::string>("projectPath"),
              arg<std::vector<ProjectTaskCompletion>>("completions")),
      command("reorder_project_tasks", &reorder_tasks, app_state, shares, arg<std::string>("projectPath"),
              arg<std::vector<std::string>>("orderedIds")),
      command("delete_project_task", &delete_task, app_state, shares, arg<std::string>("id")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
