// A project's task list on a live shared board changes only through the
// board: the atomic completion that scheduled jobs use is refused, so the
// next projection (which rewrites the folder whole) cannot lose its work.

#include <gtest/gtest.h>

#include "project_tasks/project_task_commands.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "storage/records/shared_board_bindings.hpp"
#include "support/session_database.hpp"

namespace qz::project_tasks {
namespace shared_board_task_guard_test {

// The folder as the task share's projection leaves it: the board's binding
// and its list rows (the projection itself belongs to the share, a library
// above this one).
bool write_board(storage::Database& database, const storage::SharedTaskBoardBinding& binding,
                 const project_tasks::ProjectTask& task) {
  return storage::upsert_shared_task_board(database, binding).has_value() &&
         project_tasks::upsert_project_task(database, task).has_value();
}

TEST(SharedBoardTaskGuard, AtomicCompletionOfAProjectedListIsRefusedAndTheRowsStay) {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  storage::SharedTaskBoardBinding binding;
  binding.shared_project_id = "b-1";
  binding.board_path = "/work/repo";
  binding.board_title = "Repo";
  binding.role = "owner";
  binding.state = "active";
  project_tasks::ProjectTask task;
  task.id = "t1";
  task.project_path = binding.board_path;
  task.title = "Ship";
  task.status = "todo";
  ASSERT_TRUE(write_board(database, binding, task));

  auto completed = complete_project_tasks_checked(database, binding.board_path, {{"t1", "session-1", "merge-1"}}, 50);
  ASSERT_FALSE(completed.has_value());
  EXPECT_EQ(completed.error(),
            "Scheduled jobs cannot complete tasks on a shared task board. Complete tasks from the Task Board so the "
            "signed encrypted change is synchronized to every collaborator.");
  ASSERT_TRUE(write_board(database, binding, task));
  const auto rows = project_tasks::list_project_task_rows(database, binding.board_path).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "todo");

  // Once the board is left, the folder is an ordinary list again.
  binding.state = "left";
  ASSERT_TRUE(write_board(database, binding, task));
  auto after_leaving =
      complete_project_tasks_checked(database, binding.board_path, {{"t1", "session-1", "merge-1"}}, 50);
  EXPECT_TRUE(after_leaving.has_value()) << after_leaving.error();
}

}  // namespace shared_board_task_guard_test
}  // namespace qz::project_tasks
