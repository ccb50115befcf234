// Scheduled jobs and their runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json/json.hpp"
#include "scheduler/store/scheduled_job_runs.hpp"
#include "scheduler/store/scheduled_jobs.hpp"
#include "support/records_file.hpp"
#include "support/result_matchers.hpp"

namespace qz::scheduler::records_test {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::RecordsFile;
using ::testing::ElementsAre;

// Exercises the stored scheduled jobs and their runs: which jobs a skip or claim takes, what a
// second insert with the same id may change, and how a job is read from JSON. Each database test
// opens its own RecordsFile, seeds it through the insert functions, and checks the result through
// the list functions or raw SQL, so stored values are compared as well as returned ones. Jobs
// start from one helper whose creation time of 10 is the value the upsert test expects to survive.
ScheduledJob job(std::string id, std::optional<std::int64_t> next_run_at) {
  ScheduledJob j;
  j.id = std::move(id);
  j.project_path = "/p";
  j.name = "job";
  j.query = "do it";
  j.next_run_at = next_run_at;
  j.created_at = 10;
  j.updated_at = 10;
  return j;
}

// Sorts the ids so that expectations do not depend on the order rows come back in. A failed result
// gives the same empty list as one without jobs, so the ids alone do not prove success.
std::vector<std::string> job_ids(const Result<std::vector<ScheduledJob>>& jobs) {
  std::vector<std::string> ids;
  if (jobs.has_value()) {
    for (const auto& j : *jobs) ids.push_back(j.id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Which jobs the start-up skip and the claim take: the skip compares with <,
// the claim with <=, and exempt kinds keep their due time for the claim.
TEST(ScheduledJobs, SkipAndClaimSelectTheRightJobs) {
  RecordsFile file;
  std::vector<ScheduledJob> jobs = {job("past", 50),  job("now", 100),    job("future", 200), job("disabled", 50),
                                    job("reset", 50), job("chained", 50), job("continue", 50)};
  // The indexes follow the order of the list above. These four share the due time 50 with "past",
  // so the one field changed on each is all that can spare it from the skip.
  jobs[3].enabled = false;
  jobs[4].kind = "session_reset";
  jobs[5].chain_part = 2;
  jobs[6].job_type = "auto_continue";
  for (const auto& j : jobs) ASSERT_THAT(insert_scheduled_job(file.db, j), IsOk());
  // Only "past" is counted: 50 < 100 and nothing exempts it. "now" stays because 100 < 100 is
  // false, yet the claim below takes it because 100 <= 100.
  EXPECT_THAT(skip_stale_scheduled_jobs(file.db, 100), HasValue(1));
  auto claimed = claim_due_scheduled_jobs(file.db, 100);
  EXPECT_THAT(job_ids(claimed), ElementsAre("chained", "continue", "now"));
  ASSERT_THAT(claimed, IsOk());
  // The returned copies still carry the due time they were claimed for, while the stored one is
  // already cleared. That clearing is why the second claim finds nothing.
  for (const auto& j : *claimed) EXPECT_TRUE(j.next_run_at.has_value());
  EXPECT_THAT(job_ids(claim_due_scheduled_jobs(file.db, 100)), ElementsAre());
  EXPECT_THAT(
      file.rows("SELECT id, COALESCE(next_run_at, 'NULL') FROM scheduled_jobs ORDER BY id"),
      ElementsAre("chained|NULL", "continue|NULL", "disabled|50", "future|200", "now|NULL", "past|NULL", "reset|50"));
}

TEST(ScheduledJobs, ClaimIsAllOrNothingAndUpsertKeepsCreation) {
  RecordsFile file;
  ASSERT_THAT(insert_scheduled_job(file.db, job("a", 10)), IsOk());
  ASSERT_THAT(insert_scheduled_job(file.db, job("b", 10)), IsOk());
  // 4294967296 is 2^32, one more than an unsigned 32-bit integer holds, so the row is stored but
  // cannot be read back as a job.
  file.sql("UPDATE scheduled_jobs SET parallel_tasks = 4294967296 WHERE id = 'b'");
  EXPECT_THAT(claim_due_scheduled_jobs(file.db, 100),
              HasError(db_error("Row: Integer 4294967296 out of range at index: 20, name: parallel_tasks")));
  EXPECT_THAT(list_scheduled_job_rows(file.db),
              HasError(db_error("Row iterate: Integer 4294967296 out of range at index: 20, name: parallel_tasks")));
  // Job "a" was due as well and is readable, but the claim failed on "b", so its due time must
  // still be 10 and a later claim can take it.
  EXPECT_THAT(file.rows("SELECT next_run_at FROM scheduled_jobs WHERE id = 'a'"), ElementsAre("10"));
  // While this row exists, listing fails as a whole, so it has to go before the upsert checks.
  file.sql("DELETE FROM scheduled_jobs WHERE id = 'b'");

  ScheduledJob changed = job("a", 20);
  changed.created_at = 99;
  changed.model = "m";
  ASSERT_THAT(insert_scheduled_job(file.db, changed), IsOk());
  ASSERT_THAT(update_scheduled_job_schedule(file.db, "a", std::nullopt, 30, "ok", 31), IsOk());
  // An absent last run and status leave the stored 30 and "ok" alone, whereas the next run is
  // written as given.
  ASSERT_THAT(update_scheduled_job_schedule(file.db, "a", 40, std::nullopt, std::nullopt, 41), IsOk());
  // Here the absent next run does clear the 40 set just before, which is why a null is expected
  // below.
  ASSERT_THAT(update_scheduled_job_enabled(file.db, "a", false, std::nullopt, 42), IsOk());
  auto listed = list_scheduled_job_rows(file.db);
  ASSERT_THAT(listed, IsOk());
  ScheduledJob expected = changed;
  expected.created_at = 10;
  expected.next_run_at = std::nullopt;
  expected.last_run_at = 30;
  expected.last_status = "ok";
  expected.enabled = false;
  expected.updated_at = 42;
  EXPECT_THAT(*listed, ElementsAre(expected));
  ASSERT_THAT(delete_scheduled_job_row(file.db, "a"), IsOk());
  EXPECT_THAT(job_ids(list_scheduled_job_rows(file.db)), ElementsAre());
}

TEST(ScheduledJobRuns, UpsertCompletesTheRunAndKeepsItsIdentity) {
  RecordsFile file;
  ScheduledJobRun run{"r1", "job", "/p", "first name", std::nullopt, "running", "", 100, std::nullopt, "", 1, "", ""};
  ASSERT_THAT(insert_scheduled_job_run(file.db, run), IsOk());
  // Reuses the id "r1" with every other field changed, so the merge shows which fields the first
  // write fixes.
  ScheduledJobRun done{"r1", "other", "/q", "second name", "s", "done", "ok", 500, 200, "report", 2, "end", "[t]"};
  ASSERT_THAT(insert_scheduled_job_run(file.db, done), IsOk());
  ASSERT_THAT(insert_scheduled_job_run(
                  file.db, {"r2", "job2", "/p", "n", std::nullopt, "running", "", 300, std::nullopt, "", 1, "", ""}),
              IsOk());
  auto all = list_scheduled_job_run_rows(file.db, std::nullopt);
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 2U);
  // "r2" started at 300 and comes before "r1", whose start remains 100 despite the 500 in its
  // second write.
  EXPECT_EQ((*all)[0].id, "r2");
  ScheduledJobRun merged = done;
  merged.job_id = "job";
  merged.project_path = "/p";
  merged.job_name = "first name";
  merged.started_at = 100;
  EXPECT_EQ((*all)[1], merged);
  // Removes "r1" because it still belongs to "job"; had the second write's "other" been stored,
  // this delete would miss it.
  ASSERT_THAT(delete_scheduled_job_runs(file.db, "job"), IsOk());
  auto left = list_scheduled_job_run_rows(file.db, "job2");
  ASSERT_THAT(left, IsOk());
  EXPECT_EQ(left->size(), 1U);
  // A job without runs lists as an empty success, not as an error.
  EXPECT_THAT(list_scheduled_job_run_rows(file.db, "job"), HasValue(std::vector<ScheduledJobRun>{}));
}

TEST(ScheduledJobs, JsonFormAndReaderDefaults) {
  auto job = json::decode_text<ScheduledJob>(
      R"({"id":"j","projectPath":"/p","name":"n","query":"q","agentId":"codex","enabled":false,"kind":"daily",)"
      R"("createdAt":1,"updatedAt":2})");
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->job_type, "standard");
  EXPECT_EQ(job->reset_target, "job_agent");
  EXPECT_TRUE(job->continue_until_done);
  // The same text without "enabled" is rejected: unlike the three fields checked above, it has no
  // default.
  EXPECT_FALSE(json::decode_text<ScheduledJob>(
                   R"({"id":"j","projectPath":"/p","name":"n","query":"q","agentId":"codex","kind":"daily",)"
                   R"("createdAt":1,"updatedAt":2})")
                   .has_value());
}

}  // namespace
}  // namespace qz::scheduler::records_test
