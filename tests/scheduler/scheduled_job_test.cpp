/*
 * Checks how scheduled jobs and their runs are read from JSON and written back. Both records are
 * decoded by two routes, directly from text and from an already parsed value, and the tests
 * compare the defaults filled in and the wording of the errors. A job is given as an object with
 * named keys, a run as an array whose positions stand for the fields.
 */
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "scheduler/store/scheduled_job_runs.hpp"
#include "scheduler/store/scheduled_jobs.hpp"

namespace qz::scheduler {
namespace {

// A wrong shape names the record; missing keys take the column defaults.
TEST(ScheduledJobTest, RecordNameAndDefaults) {
  // Each text is valid JSON but neither an object nor an array. Decoding from text adds the
  // position to the message; a parsed value no longer has one, so there the message must end with
  // the record's name.
  for (const char* text : {R"("job")", "12", "true", "null"}) {
    SCOPED_TRACE(text);
    const auto from_text = json::decode_text<ScheduledJob>(text);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_THAT(from_text.error().display(), ::testing::HasSubstr(", expected struct ScheduledJob at line 1 column"));
    const auto from_value = json::decode<ScheduledJob>(json::parse(text).value());
    ASSERT_FALSE(from_value.has_value());
    EXPECT_THAT(from_value.error().display(), ::testing::EndsWith(", expected struct ScheduledJob"));
  }

  const auto job = json::decode_text<ScheduledJob>(
      R"({"id":"j1","projectPath":"/p","name":"Nightly","query":"run","agentId":"codex","enabled":true,)"
      R"("kind":"daily","createdAt":1,"updatedAt":2,"model":null})");
  ASSERT_TRUE(job.has_value()) << job.error().display();
  // None of these three keys is in the text above. Note that continueUntilDone defaults to true
  // while parallelTasks, seen in the output below, defaults to false.
  EXPECT_EQ(job->job_type, "standard");
  EXPECT_EQ(job->reset_target, "job_agent");
  EXPECT_TRUE(job->continue_until_done);
  EXPECT_EQ(json::encode_text(*job),
            R"({"id":"j1","projectPath":"/p","name":"Nightly","query":"run","agentId":"codex","model":null,)"
            R"("effort":null,"enabled":true,"kind":"daily","timeOfDay":null,"daysOfWeek":null,"runAt":null,)"
            R"("intervalMinutes":null,"nextRunAt":null,"lastRunAt":null,"lastStatus":null,"taskIds":null,)"
            R"("jobType":"standard","parallelTasks":false,"resetTarget":"job_agent","continueUntilDone":true,)"
            R"("chainPart":0,"targetSessionId":null,"createdAt":1,"updatedAt":2})");

  // Several required keys are missing, but the error names just one, projectPath, which comes
  // right after id in the record.
  const auto missing = json::decode_text<ScheduledJob>(R"({"id":"j1"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing field `projectPath`");
}

// The array form names the record with its element count; trailing defaults may be left off.
TEST(ScheduledJobTest, RunArrayForm) {
  // Nine of the 13 elements are given, ending with finished_at as 20; the part number is not among
  // them and becomes 1.
  const auto run = json::decode_text<ScheduledJobRun>(R"(["r1","j1","/p","Nightly",null,"done","ok",10,20])");
  ASSERT_TRUE(run.has_value()) << run.error().display();
  EXPECT_EQ(run->part_number, 1);
  EXPECT_EQ(run->finished_at, 20);
  // Two elements stop short of fields without a default, so the array is refused with the count it
  // had.
  const auto short_run = json::decode<ScheduledJobRun>(json::parse(R"(["r1","j1"])").value());
  ASSERT_FALSE(short_run.has_value());
  EXPECT_EQ(short_run.error().message(), "invalid length 2, expected struct ScheduledJobRun with 13 elements");
}

}  // namespace
}  // namespace qz::scheduler
