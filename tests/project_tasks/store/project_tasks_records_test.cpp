// Project tasks: the board order, the status rules, the completion list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json/json.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "support/records_file.hpp"
#include "support/result_matchers.hpp"

namespace qz::project_tasks {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::RecordsFile;
using ::testing::ElementsAre;

ProjectTask task(std::string id, std::int64_t order, std::int64_t created) {
  ProjectTask t;
  t.id = std::move(id);
  t.project_path = "/p";
  t.title = "title";
  t.status = "todo";
  t.order_index = order;
  t.created_at = created;
  t.updated_at = created;
  return t;
}

std::vector<std::string> task_ids(const Result<std::vector<ProjectTask>>& tasks) {
  std::vector<std::string> ids;
  if (tasks.has_value()) {
    for (const auto& t : *tasks) ids.push_back(t.id);
  }
  return ids;
}

TEST(ProjectTasks, BoardOrderStatusRulesAndReorder) {
  RecordsFile file;
  for (const auto& t : {task("b", 1, 5), task("a", 1, 2), task("c", 0, 9)})
    ASSERT_THAT(upsert_project_task(file.db, t), IsOk());
  ProjectTask other = task("z", 0, 1);
  other.project_path = "/o";
  ASSERT_THAT(upsert_project_task(file.db, other), IsOk());
  EXPECT_THAT(task_ids(list_project_task_rows(file.db, "/p")), ElementsAre("c", "a", "b"));
  EXPECT_THAT(task_ids(list_all_project_task_rows(file.db)), ElementsAre("z", "c", "a", "b"));

  ASSERT_THAT(update_project_task_status(file.db, "a", "done", 100), IsOk());
  ASSERT_THAT(update_project_task_status(file.db, "a", "done", 200), IsOk());
  file.sql(
      "UPDATE project_tasks SET completion_percent = 80, completed_session_id = 's', completion_note = 'n', "
      "merged_into = 'm' WHERE id = 'a'");
  EXPECT_THAT(file.rows("SELECT completed_at, updated_at FROM project_tasks WHERE id = 'a'"), ElementsAre("100|200"));
  ASSERT_THAT(update_project_task_status(file.db, "a", "Done", 300), IsOk());
  EXPECT_THAT(file.rows("SELECT status, completed_at, completion_percent, completed_session_id, completion_note, "
                        "merged_into FROM project_tasks WHERE id = 'a'"),
              ElementsAre("Done|NULL|NULL||n|m"));

  ProjectTask moved = task("a", 7, 999);
  ASSERT_THAT(upsert_project_task(file.db, moved), IsOk());
  auto a = get_project_task(file.db, "a");
  ASSERT_THAT(a, IsOk());
  ASSERT_TRUE(a->has_value());
  EXPECT_EQ((*a)->created_at, 2);
  EXPECT_THAT(get_project_task(file.db, "nope"), HasValue(std::nullopt));

  ASSERT_THAT(reorder_project_task_rows(file.db, "/p", {"x", "b", "z", "c", "b"}), IsOk());
  EXPECT_THAT(file.rows("SELECT id, order_index FROM project_tasks ORDER BY id"),
              ElementsAre("a|7", "b|4", "c|3", "z|0"));
  file.sql(
      "CREATE TEMP TRIGGER refuse_c BEFORE UPDATE ON project_tasks WHEN old.id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_THAT(reorder_project_task_rows(file.db, "/p", {"b", "c"}),
              HasError(db_error("Reorder project_task: refused")));
  EXPECT_THAT(file.rows("SELECT order_index FROM project_tasks WHERE id = 'b'"), ElementsAre("4"));
  ASSERT_THAT(delete_project_task_row(file.db, "b"), IsOk());
  ASSERT_THAT(delete_project_task_row(file.db, "b"), IsOk());
  EXPECT_THAT(task_ids(list_project_task_rows(file.db, "/p")), ElementsAre("c", "a"));
}


struct CompletionFile : RecordsFile {
  CompletionFile() {
    for (const auto& t : {task("t1", 0, 1), task("t2", 1, 1), task("t3", 2, 1)}) {
      EXPECT_THAT(upsert_project_task(db, t), IsOk());
    }
    ProjectTask elsewhere = task("t9", 0, 1);
    elsewhere.project_path = "/o";
    EXPECT_THAT(upsert_project_task(db, elsewhere), IsOk());
  }
  std::vector<std::string> state() {
    return rows(
        "SELECT id, status, completed_at, completion_percent, updated_at, completed_session_id, merged_into FROM "
        "project_tasks ORDER BY id");
  }
};

ProjectTaskCompletion done(std::string id, std::string session = "s", std::string merge = "merge-1") {
  return {std::move(id), std::move(session), std::move(merge)};
}

// Every refusal of the list comes before anything is written, in the order
// path, emptiness, then each entry's id, session, provenance, repetition.
TEST(ProjectTasks, CompletionListChecks) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<ProjectTaskCompletion> list;
    const char* error;
  };
  const Case cases[] = {
      {"blank path before empty list", "   ", {}, "Complete project tasks requires a non-empty project path"},
      {"empty list", "/p", {}, "Complete project tasks requires at least one task"},
      {"blank id", "/p", {done("t1"), done(" ")}, "Complete project tasks requires non-empty task ids"},
      {"blank session after a valid entry", "/p", {done("t1"), done("t2", "\t ")},
       "Complete project task t2 requires a non-empty completed session id"},
      {"blank provenance", "/p", {done("t1", "s", "")}, "Complete project task t1 requires non-empty merge provenance"},
      {"repeated id", "/p", {done("t1"), done("t2"), done("t1")}, "Complete project tasks contains duplicate id t1"},
  };
  CompletionFile file;
  const auto before = file.state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(complete_project_tasks(file.db, c.path, c.list, 500), HasError(db_error(c.error)));
  }
  EXPECT_EQ(file.state(), before);
}

// All of the list or none: a missing task, a task of another project, a
// padded id (not the same id) or a failing update anywhere in the list rolls
// back the entries before it.
TEST(ProjectTasks, CompletionIsAtomic) {
  struct Case {
    const char* name;
    std::vector<ProjectTaskCompletion> list;
    const char* error;
  };
  const Case cases[] = {
      {"missing", {done("t1"), done("nope"), done("t3")},
       "Complete project task nope failed: task does not exist in project /p"},
      {"other project", {done("t1"), done("t9")}, "Complete project task t9 failed: task does not exist in project /p"},
      {"padded id", {done("t1"), done(" t1")}, "Complete project task  t1 failed: task does not exist in project /p"},
      {"failing step", {done("t1"), done("t2"), done("t3")}, "Complete project task t3 failed: refused"},
  };
  CompletionFile file;
  file.sql(
      "CREATE TEMP TRIGGER refuse_t3 BEFORE UPDATE ON project_tasks WHEN old.id = 't3' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto before = file.state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(complete_project_tasks(file.db, "/p", c.list, 500), HasError(db_error(c.error)));
    EXPECT_EQ(file.state(), before);
  }

  ASSERT_THAT(complete_project_tasks(file.db, "/p", {done("t1"), done("t2", "s2", "merge-2")}, 500), IsOk());
  // A second completion keeps the first completion time.
  ASSERT_THAT(complete_project_tasks(file.db, "/p", {done("t1", "s3", "merge-3")}, 600), IsOk());
  EXPECT_THAT(file.state(), ElementsAre("t1|done|500|100|600|s3|merge-3", "t2|done|500|100|500|s2|merge-2",
                                        "t3|todo|NULL|NULL|1||", "t9|todo|NULL|NULL|1||"));
}

TEST(ProjectTasks, JsonFormAndReaderDefaults) {
  RecordsFile file;
  ASSERT_THAT(upsert_project_task(file.db, task("t1", 3, 7)), IsOk());
  file.sql("UPDATE project_tasks SET needs_action = 2, spec = 'S'");
  auto stored = get_project_task(file.db, "t1");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_TRUE((*stored)->needs_action);
  EXPECT_EQ(json::encode_text(**stored),
            R"({"id":"t1","projectPath":"/p","title":"title","details":"","spec":"S","status":"todo","orderIndex":3,)"
            R"("images":"[]","completedAt":null,"completionNote":"","completionPercent":null,"createdAt":7,)"
            R"("updatedAt":7,"mergedInto":"","parentTaskId":"","needsAction":true,"ownerMembershipId":"",)"
            R"("completedSessionId":"","attachments":"[]"})");

  auto minimal = json::decode_text<ProjectTask>(
      R"({"id":"t","projectPath":"/p","title":"x","details":"","status":"open","orderIndex":0,"createdAt":1,)"
      R"("updatedAt":1})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->images, "[]");
  EXPECT_EQ(minimal->attachments, "[]");
  EXPECT_EQ(minimal->completed_at, std::nullopt);
  EXPECT_FALSE(minimal->needs_action);
  EXPECT_FALSE(json::decode_text<ProjectTask>(R"({"id":"t","projectPath":"/p"})").has_value());

  auto completion = json::decode_text<ProjectTaskCompletion>(R"({"id":"t","completedSessionId":"s","mergedInto":"m"})");
  EXPECT_EQ(completion.value(), done("t", "s", "m"));
  EXPECT_FALSE(json::decode_text<ProjectTaskCompletion>(R"({"id":"t","completedSessionId":"s"})").has_value());
}

}  // namespace
}  // namespace qz::project_tasks
