// The scheduler's commands on a real main database: the checks of a saved
// job and a recorded run, the stamps a save writes, and the deletion of a
// job with its runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scheduler/attached_tasks.hpp"
#include "scheduler/scheduled_job_commands.hpp"
#include "support/session_database.hpp"

namespace qz::scheduler {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The smallest job that a save accepts: an id, a query and the shared project. It sets no times,
// so stamps found later come from the save.
scheduler::ScheduledJob job(std::string id, std::string query = "do it") {
  scheduler::ScheduledJob j;
  j.id = std::move(id);
  j.project_path = "/p";
  j.name = "Nightly";
  j.query = std::move(query);
  return j;
}

// A run that has started and not finished. The start time of 5 is low so that a test can make a
// later run to sort before it.
scheduler::ScheduledJobRun run(std::string id, std::string job_id) {
  scheduler::ScheduledJobRun r;
  r.id = std::move(id);
  r.job_id = std::move(job_id);
  r.project_path = "/p";
  r.job_name = "Nightly";
  r.status = "running";
  r.started_at = 5;
  return r;
}

// A double-quoted string is what counts, not valid JSON: ["t1" without its closing bracket still
// counts as attached, while [1, 2] and null, which are valid, do not.
TEST(AttachedTaskIdsTest, LooksForAQuotedIdWithoutParsing) {
  const struct {
    std::optional<std::string> task_ids;
    bool attached;
  } cases[] = {
      {std::nullopt, false}, {"", false},      {"  \t", false},   {"[]", false},         {" [] ", false},
      {"null", false},       {"[ ]", false},   {"[1, 2]", false}, {R"(["t1"])", true},   {R"(["t1")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task_ids.value_or("<none>"));
    EXPECT_EQ(has_attached_task_ids(c.task_ids), c.attached);
  }
}

TEST(ScheduledJobCommandsTest, SaveRefusesAJobWithNothingToDo) {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  // Both the id and the query are blank here and the message is about the id, so that check comes
  // first. An id made of spaces is as good as empty.
  EXPECT_EQ(save_scheduled_job(database, job("  ", ""), 100).error(), "Scheduled job id must not be empty");

  // Four ways of having no tasks: unset, empty text, an empty list and a JSON null. With a blank
  // query each of them must be refused.
  for (const std::optional<std::string>& task_ids : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                     std::optional<std::string>{"[]"},
                                                     std::optional<std::string>{"null"}}) {
    scheduler::ScheduledJob empty = job("j1", "  ");
    empty.task_ids = task_ids;
    EXPECT_EQ(save_scheduled_job(database, empty, 100).error(),
              "Scheduled job needs a query or at least one attached task");
  }
  // A spec_writer job may go without a query, but the type is compared as it stands: with a
  // leading space it is another type and gets no such exemption.
  scheduler::ScheduledJob padded_type = job("j1", "");
  padded_type.job_type = " spec_writer";
  EXPECT_FALSE(save_scheduled_job(database, padded_type, 100).has_value());
  // None of the refused saves above may have left a row behind.
  EXPECT_EQ(list_scheduled_jobs(database).value().size(), 0U);

  // The two valid jobs without a query follow: one has a task attached, the other has the type
  // spec_writer.
  scheduler::ScheduledJob with_task = job("j1", "");
  with_task.task_ids = R"(["task-1"])";
  EXPECT_TRUE(save_scheduled_job(database, with_task, 100).has_value());
  scheduler::ScheduledJob spec_writer = job("j2", "");
  spec_writer.job_type = "spec_writer";
  EXPECT_TRUE(save_scheduled_job(database, spec_writer, 100).has_value());
}

// A new job is stamped with now; saving it again answers the creation time
// the row keeps, not now.
TEST(ScheduledJobCommandsTest, SaveAnswersTheStoredCreationTime) {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  auto first = save_scheduled_job(database, job("j1"), 100);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->created_at, 100);
  EXPECT_EQ(first->updated_at, 100);

  // This job carries no creation time of its own, so the 100 expected below can come just from the
  // stored row; 250 is the time of the second save.
  scheduler::ScheduledJob again = job("j1", "changed");
  again.next_run_at = 900;
  auto second = save_scheduled_job(database, again, 250);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->created_at, 100);
  EXPECT_EQ(second->updated_at, 250);
  auto listed = list_scheduled_jobs(database);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  // Compares whole records: what the save answers must equal what a later listing reads, including
  // the new query and the next run at 900. The same id updated the row, so there is still one job.
  EXPECT_EQ(listed->front(), *second);
}

// The job and its runs go together; when the job's delete fails, its runs
// are still there.
TEST(ScheduledJobCommandsTest, DeleteTakesTheRunsWithTheJobOrNothing) {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  ASSERT_TRUE(save_scheduled_job(database, job("j1"), 100).has_value());
  ASSERT_TRUE(save_scheduled_job(database, job("j2"), 100).has_value());
  ASSERT_TRUE(record_scheduled_job_run(database, run("r1", "j1")).has_value());
  ASSERT_TRUE(record_scheduled_job_run(database, run("r2", "j2")).has_value());

  // One job and one run remain, j2 with r2, so the delete is limited to the runs of the job it
  // names.
  ASSERT_TRUE(delete_scheduled_job(database, "j1").has_value());
  EXPECT_EQ(list_scheduled_jobs(database).value().size(), 1U);
  EXPECT_EQ(list_scheduled_job_runs(database, std::nullopt).value().size(), 1U);
  // Deleting an id that does not exist is a success, so a repeated delete does no harm.
  EXPECT_TRUE(delete_scheduled_job(database, "unknown").has_value());

  // The trigger makes SQLite refuse the delete of the job but not of its runs. If the two deletes
  // were not undone together, r2 would be gone although j2 stayed, and the count at the end would
  // be 0.
  db.sql(
      "CREATE TRIGGER refuse_job_delete BEFORE DELETE ON scheduled_jobs BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  auto refused = delete_scheduled_job(database, "j2");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("Failed to delete scheduled job: Database error: Delete scheduled_job: "));
  EXPECT_EQ(list_scheduled_job_runs(database, std::string("j2")).value().size(), 1U);
}

TEST(ScheduledJobCommandsTest, RunsAreCheckedRecordedOnceAndListedNewestFirst) {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  // Either id being blank is refused, with one message for both; a tab counts as blank just like a
  // space.
  EXPECT_EQ(record_scheduled_job_run(database, run(" ", "j1")).error(), "Scheduled job run requires id and job_id");
  EXPECT_EQ(record_scheduled_job_run(database, run("r1", "\t")).error(), "Scheduled job run requires id and job_id");

  ASSERT_TRUE(record_scheduled_job_run(database, run("r1", "j1")).has_value());
  // The same run id is recorded again under another job. It has to update the stored row and not
  // add one, so the list for j1 below has two runs and not three.
  scheduler::ScheduledJobRun completed = run("r1", "j2");
  completed.status = "done";
  completed.finished_at = 9;
  ASSERT_TRUE(record_scheduled_job_run(database, completed).has_value());
  scheduler::ScheduledJobRun later = run("r2", "j1");
  // r2 starts at 50 and r1 at 5, so r2 has to be listed first.
  later.started_at = 50;
  ASSERT_TRUE(record_scheduled_job_run(database, later).has_value());

  auto runs = list_scheduled_job_runs(database, std::string("j1"));
  ASSERT_TRUE(runs.has_value());
  ASSERT_EQ(runs->size(), 2U);
  EXPECT_EQ((*runs)[0].id, "r2");
  EXPECT_EQ((*runs)[1].status, "done");  // the second record completed the run...
  EXPECT_EQ((*runs)[1].job_id, "j1");    // ...and kept the job it first named
  // The job named by the second record was ignored, so nothing is filed under j2.
  EXPECT_EQ(list_scheduled_job_runs(database, std::string("j2")).value().size(), 0U);
}

TEST(ScheduledJobCommandsTest, ScheduleUpdatesKeepWhatIsNotGiven) {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  scheduler::ScheduledJob j = job("j1");
  j.next_run_at = 500;
  j.last_run_at = 400;
  j.last_status = "ok";
  ASSERT_TRUE(save_scheduled_job(database, j, 100).has_value());

  // The three optionals are the next run, the last run and the last status, and nullopt does not
  // mean the same for them. It clears the next run, 500 before, but leaves the last run at 400 and
  // the status at ok.
  ASSERT_TRUE(set_scheduled_job_next_run(database, "j1", std::nullopt, std::nullopt, std::nullopt, 200).has_value());
  scheduler::ScheduledJob stored = list_scheduled_jobs(database).value().front();
  EXPECT_EQ(stored.next_run_at, std::nullopt);
  EXPECT_EQ(stored.last_run_at, 400);
  EXPECT_EQ(stored.last_status, "ok");
  EXPECT_EQ(stored.updated_at, 200);

  // Disabling without a next run leaves none stored, and the row is otherwise updated in place.
  ASSERT_TRUE(set_scheduled_job_enabled(database, "j1", false, std::nullopt, 300).has_value());
  stored = list_scheduled_jobs(database).value().front();
  EXPECT_FALSE(stored.enabled);
  EXPECT_EQ(stored.next_run_at, std::nullopt);
  // An unknown id is answered with success here too, so a caller cannot tell from the result that
  // no job was changed.
  EXPECT_TRUE(set_scheduled_job_enabled(database, "unknown", true, 1, 300).has_value());
}

}  // namespace
}  // namespace qz::scheduler
