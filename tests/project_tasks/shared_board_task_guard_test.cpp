// A project's task list on a live shared board changes only through the
// board: the atomic completion that scheduled jobs use is refused, so the
// next projection (which rewrites the folder whole) cannot lose its work.

#include <gtest/gtest.h>

#include "project_tasks/project_task_commands.hpp"
#include "storage/records/project_tasks.hpp"
#include "storage/task_sync/shared_board_projection.hpp"
#include "support/session_database.hpp"

namespace qz::project_tasks {
namespace shared_board_task_guard_test {

TEST(SharedBoardTaskGuard, AtomicCompletionOfAProjectedListIsRefusedAndTheRowsStay) {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  storage::SharedTaskBoardBinding binding;
  binding.shared_project_id = "b-1";
  binding.board_path = "/work/repo";
  binding.board_title = "Repo";
  binding.role = "owner";
  binding.state = "active";
  storage::ProjectTask task;
  task.id = "t1";
  task.project_path = binding.board_path;
  task.title = "Ship";
  task.status = "todo";
  const storage::TaskSyncReconstructionState state{"b-1", "{}", 0, 1, 1, 1};
  ASSERT_TRUE(storage::persist_board_reconstruction(database, binding, {task}, state).has_value());

  auto completed = complete_project_tasks_checked(database, binding.board_path, {{"t1", "session-1", "merge-1"}}, 50);
  ASSERT_FALSE(completed.has_value());
  EXPECT_EQ(completed.error(),
            "Scheduled jobs cannot complete tasks on a shared task board. Complete tasks from the Task Board so the "
            "signed encrypted change is synchronized to every collaborator.");
  ASSERT_TRUE(storage::persist_board_reconstruction(database, binding, {task}, state).has_value());
  const auto rows = storage::list_project_task_rows(database, binding.board_path).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "todo");

  // Once the board is left, the folder is an ordinary list again.
  binding.state = "left";
  ASSERT_TRUE(storage::write_shared_board_projection(
                  database, {binding, {task}, std::nullopt, std::nullopt, std::nullopt, std::nullopt})
                  .has_value());
  auto after_leaving =
      complete_project_tasks_checked(database, binding.board_path, {{"t1", "session-1", "merge-1"}}, 50);
  EXPECT_TRUE(after_leaving.has_value()) << after_leaving.error();
}

}  // namespace shared_board_task_guard_test
}  // namespace qz::project_tasks
