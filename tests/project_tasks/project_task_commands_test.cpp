// The task-list commands on a real main database: the stamps and completion
// rule of a save and a status change, and the atomic completion with its
// shared-board guard.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "project_tasks/project_task_commands.hpp"
#include "support/session_database.hpp"

namespace qz::project_tasks {
namespace {

using project_tasks::ProjectTask;
using project_tasks::ProjectTaskCompletion;

ProjectTask task(std::string id, std::string project = "/p") {
  ProjectTask t;
  t.id = std::move(id);
  t.project_path = std::move(project);
  t.title = "Write the parser";
  t.status = "todo";
  return t;
}

class ProjectTaskCommandsTest : public ::testing::Test {
 protected:
  storage::Database& database() { return *db_.database(); }
  ProjectTask stored(const std::string& id) {
    auto tasks = list_project_tasks(database(), std::nullopt);
    EXPECT_TRUE(tasks.has_value());
    for (const ProjectTask& t : tasks.value_or(std::vector<ProjectTask>{})) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no task " << id;
    return {};
  }
  qz::testing::SessionDatabase db_;
};

TEST_F(ProjectTaskCommandsTest, SaveChecksInOrder) {
  ProjectTask blank = task(" ");
  blank.title = " ";
  EXPECT_EQ(save_project_task(database(), blank, 100).error(), "Task id must not be empty");
  ProjectTask untitled = task("t1");
  untitled.title = "\t";
  EXPECT_EQ(save_project_task(database(), untitled, 100).error(), "Task title must not be empty");
  EXPECT_EQ(save_project_task(database(), task("t1", ""), 100).error(), "Task project path must not be empty");
  EXPECT_TRUE(list_project_tasks(database(), std::nullopt).value().empty());
}

// Stamps, the former status name, and completion fields that follow the
// status; the answer is the row as stored, so a second save keeps the first
// creation time.
TEST_F(ProjectTaskCommandsTest, SaveStampsAndFollowsTheStatus) {
  ProjectTask open = task("t1");
  open.status = "open";
  auto first = save_project_task(database(), open, 100);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->status, "backlog");
  EXPECT_EQ(first->created_at, 100);
  EXPECT_EQ(first->updated_at, 100);

  ProjectTask keeps_update = task("t2");
  keeps_update.updated_at = 5;
  EXPECT_EQ(save_project_task(database(), keeps_update, 100).value().updated_at, 5);

  ProjectTask working = task("t1", "/elsewhere");
  working.status = "in_progress";
  working.completed_at = 50;
  working.completed_session_id = "s1";
  working.completion_percent = 40;
  auto moved = save_project_task(database(), working, 200);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->created_at, 100);  // the row's, not the stamp of this save
  EXPECT_EQ(moved->completed_at, std::nullopt);
  EXPECT_EQ(moved->completed_session_id, "");
  EXPECT_EQ(moved->completion_percent, 40);
  EXPECT_EQ(stored("t1"), *moved);
  EXPECT_EQ(stored("t1").project_path, "/elsewhere");

  ProjectTask done = task("t3");
  done.status = "done";
  EXPECT_EQ(save_project_task(database(), done, 300).value().completed_at, 300);
  done.completed_at = 7;
  EXPECT_EQ(save_project_task(database(), done, 400).value().completed_at, 7);
}

TEST_F(ProjectTaskCommandsTest, StatusChanges) {
  ProjectTask done = task("t1");
  done.status = "done";
  done.completion_percent = 100;
  done.completed_session_id = "s1";
  ASSERT_TRUE(save_project_task(database(), done, 100).has_value());

  EXPECT_EQ(set_project_task_status(database(), "t1", "Done", 200).error(), "Invalid task status: Done");
  ASSERT_TRUE(set_project_task_status(database(), "t1", "review", 200).has_value());
  ProjectTask reviewed = stored("t1");
  EXPECT_EQ(reviewed.status, "review");
  EXPECT_EQ(reviewed.completed_at, std::nullopt);
  EXPECT_EQ(reviewed.completion_percent, std::nullopt);
  EXPECT_EQ(reviewed.completed_session_id, "");

  ASSERT_TRUE(set_project_task_status(database(), "t1", "done", 300).has_value());
  EXPECT_EQ(stored("t1").completed_at, 300);
  ASSERT_TRUE(set_project_task_status(database(), "t1", "open", 400).has_value());
  EXPECT_EQ(stored("t1").status, "open");
  EXPECT_TRUE(set_project_task_status(database(), "unknown", "todo", 400).has_value());
}

TEST_F(ProjectTaskCommandsTest, AtomicCompletionIsAllOrNothing) {
  ASSERT_TRUE(save_project_task(database(), task("t1"), 100).has_value());
  ASSERT_TRUE(save_project_task(database(), task("t2"), 100).has_value());
  ASSERT_TRUE(save_project_task(database(), task("other", "/q"), 100).has_value());

  EXPECT_EQ(complete_project_tasks_checked(database(), "/p", {}, 200).error(),
            "Failed to complete project tasks atomically: Database error: Complete project tasks requires at least "
            "one task");
  EXPECT_EQ(complete_project_tasks_checked(database(), " ", {{"t1", "s", "m"}}, 200).error(),
            "Failed to complete project tasks atomically: Database error: Complete project tasks requires a "
            "non-empty project path");
  EXPECT_EQ(complete_project_tasks_checked(database(), "/p", {{"t1", "s", "m"}, {"t2", "s", "m"}, {"other", "s", "m"}},
                                           200)
                .error(),
            "Failed to complete project tasks atomically: Database error: Complete project task other failed: task "
            "does not exist in project /p");
  EXPECT_EQ(stored("t1").status, "todo");

  ASSERT_TRUE(complete_project_tasks_checked(database(), "/p", {{"t1", "s1", "main@abc"}}, 200).has_value());
  ASSERT_TRUE(complete_project_tasks_checked(database(), "/p", {{"t1", "s2", "main@def"}}, 300).has_value());
  const ProjectTask completed = stored("t1");
  EXPECT_EQ(completed.status, "done");
  EXPECT_EQ(completed.completion_percent, 100);
  EXPECT_EQ(completed.completed_at, 200);
  EXPECT_EQ(completed.completed_session_id, "s2");
  EXPECT_EQ(completed.merged_into, "main@def");
}

// A list on a board waiting for its key, active or paused is refused before
// the request is looked at; a board of another protocol does not block.
TEST_F(ProjectTaskCommandsTest, AtomicCompletionRefusesALiveSharedBoard) {
  ASSERT_TRUE(save_project_task(database(), task("t1"), 100).has_value());
  const std::string refusal =
      "Scheduled jobs cannot complete tasks on a shared task board. Complete tasks from the Task Board so the signed "
      "encrypted change is synchronized to every collaborator.";
  for (const char* state : {"key_pending", "active", "paused"}) {
    SCOPED_TRACE(state);
    db_.sql("DELETE FROM shared_task_boards; INSERT INTO shared_task_boards (shared_project_id, board_path, role, "
            "state, created_at, updated_at) VALUES ('b1', '/p', 'owner', '" +
            std::string(state) + "', 1, 1)");
    EXPECT_EQ(complete_project_tasks_checked(database(), "/p", {}, 200).error(), refusal);
  }
  db_.sql("UPDATE shared_task_boards SET protocol_version = 'task-sync-v1'");
  EXPECT_TRUE(complete_project_tasks_checked(database(), "/p", {{"t1", "s", "m"}}, 200).has_value());
}

TEST_F(ProjectTaskCommandsTest, ReorderAndDeleteTheLocalList) {
  ASSERT_TRUE(save_project_task(database(), task("t1"), 100).has_value());
  ASSERT_TRUE(save_project_task(database(), task("t2"), 100).has_value());
  EXPECT_EQ(reorder_project_tasks(database(), "  ", {"t2", "t1"}).error(), "Project path must not be empty");
  ASSERT_TRUE(reorder_project_tasks(database(), "/p", {"t2", "t1"}).has_value());
  auto listed = list_project_tasks(database(), std::string("/p"));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ(listed->front().id, "t2");
  ASSERT_TRUE(delete_project_task(database(), "t2").has_value());
  EXPECT_TRUE(delete_project_task(database(), "unknown").has_value());
  EXPECT_EQ(list_project_tasks(database(), std::string("/p")).value().size(), 1U);
}

}  // namespace
}  // namespace qz::project_tasks
