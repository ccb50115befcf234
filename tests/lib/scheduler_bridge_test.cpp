// The scheduler through the shell bridge: jobs and runs kept by the commands
// against a real main database, and the background loop telling /events when
// a saved job comes due.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core/time/clock.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler/scheduler_service.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends job, run and project-task commands as JSON and compares the answers, refusals included,
// with their expected texts. The scheduler service is registered over the base fixture's database,
// so what one command saves the next one reads. job_json() builds the save request that the job
// tests vary. One test also starts the background loop on the runtime and watches its event by two
// routes, a listener on the app and the /events stream.
class SchedulerBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(std::make_shared<scheduler::SchedulerService>(*state_->database));
  }

  // next_run_at and enabled are pasted in as raw JSON, so a caller can pass null, a number or a
  // value of the wrong type. The id is put between quotes without escaping.
  static std::string job_json(const std::string& id, const std::string& next_run_at,
                              const std::string& enabled = "true") {
    return R"({"job":{"id":")" + id + R"(","projectPath":"/p","name":"Nightly","query":"go","agentId":"codex",)" +
           R"("enabled":)" + enabled + R"(,"kind":"daily","nextRunAt":)" + next_run_at +
           R"(,"createdAt":0,"updatedAt":0}})";
  }
};

TEST_F(SchedulerBridgeTest, JobsAndRunsAreKeptAndRefusedByTheirTexts) {
  auto saved = call("save_scheduled_job", job_json("j1", "null"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_THAT(saved.body, StartsWith(R"({"id":"j1","projectPath":"/p","name":"Nightly","query":"go")"));
  // job_json() sends none of these three fields; they are filled in with defaults on saving.
  EXPECT_THAT(saved.body, HasSubstr(R"("jobType":"standard","parallelTasks":false,"resetTarget":"job_agent")"));

  // Several required values are absent here, and the refusal names just one of them, query.
  const auto refused_missing = call("save_scheduled_job", R"({"job":{"id":"j2","projectPath":"/p","name":"n"}})");
  EXPECT_EQ(refused_missing.status, 422);
  EXPECT_EQ(refused_missing.body,
            R"("invalid args `job` for command `save_scheduled_job`: missing field `query`")");
  // The flag goes out as the number 1, which is refused and not read as true.
  const auto refused_flag = call("save_scheduled_job", job_json("j3", "null", "1"));
  EXPECT_EQ(refused_flag.body,
            R"("invalid args `job` for command `save_scheduled_job`: invalid type: integer `1`, expected a boolean")");
  // An id of one space counts as empty. This refusal comes as a plain text, without the "invalid
  // args" wording of the two before it.
  const auto refused_blank = call("save_scheduled_job", job_json(" ", "null"));
  EXPECT_EQ(refused_blank.body, R"("Scheduled job id must not be empty")");

  // The run leaves out its part number, ended reason and completed tasks, which the list below
  // shows as 1 and two empty strings.
  const auto recorded = call(
      "record_scheduled_job_run",
      R"({"run":{"id":"r1","jobId":"j1","projectPath":"/p","jobName":"Nightly","sessionId":null,"status":"running","outcome":"","startedAt":7}})");
  EXPECT_EQ(recorded.status, 200) << recorded.body;
  EXPECT_EQ(recorded.body, "null");
  const auto runs = call("list_scheduled_job_runs", R"({"jobId":"j1"})");
  EXPECT_THAT(runs.body, HasSubstr(R"("partNumber":1,"endedReason":"","tasksCompleted":"")"));
  // Deleting the job takes its run r1 along, as the unfiltered run list shows. The empty job list
  // also shows that the refused saves left no row behind.
  EXPECT_EQ(call("delete_scheduled_job", R"({"id":"j1"})").body, "null");
  EXPECT_EQ(call("list_scheduled_jobs", "{}").body, "[]");
  EXPECT_EQ(call("list_scheduled_job_runs", "{}").body, "[]");
  EXPECT_EQ(call("list_usage_windows", "{}").body, "[]");
}

// A job saved a second ahead reaches /events once; the rounds after it stay
// quiet.
TEST_F(SchedulerBridgeTest, ASavedJobComesDueOnceOnEvents) {
  // Atomic because the loop works on the runtime's executor while the test thread reads the count.
  // It is declared before the subscription, whose callback refers to it, and so outlives it.
  std::atomic<int> heard{0};
  auto subscription = app_.listen("scheduler-job-due", [&](const std::string&) { heard.fetch_add(1); });
  // Opened before the job is saved, so that the event cannot pass before anyone is reading the
  // stream.
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
  // Timings of a few milliseconds let the loop come round again within the 300 ms wait below,
  // where a job that was still due would be announced a second time.
  rt::spawn_detached(runtime_->executor(),
                     scheduler::run_scheduler_loop(app_, time::system_clock(),
                                                   scheduler::SchedulerTimings{std::chrono::milliseconds(10),
                                                                               std::chrono::milliseconds(50)}));
  // Run times are whole Unix seconds, so one second ahead is the nearest time that still lies in
  // the future when the job is saved.
  const std::int64_t due = time::unix_seconds() + 1;
  ASSERT_EQ(call("save_scheduled_job", job_json("j1", std::to_string(due))).status, 200);

  auto frame = events.next_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_THAT(*frame, StartsWith(R"(data: {"event":"scheduler-job-due","payload":{"id":"j1",)"));
  // The event carries the time that came due, while the stored job has nextRunAt set to null
  // afterwards. That is why later rounds find nothing to announce.
  EXPECT_THAT(*frame, HasSubstr(R"("nextRunAt":)" + std::to_string(due)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(heard.load(), 1);
  EXPECT_THAT(call("list_scheduled_jobs", "{}").body, HasSubstr(R"("nextRunAt":null)"));
}

// Tasks saved, reordered and completed together through the bridge; a
// completion naming a task of another project changes nothing.
TEST_F(SchedulerBridgeTest, TasksAreSavedReorderedAndCompletedTogether) {
  const auto task = [](const std::string& id, const std::string& project) {
    return R"({"task":{"id":")" + id + R"(","projectPath":")" + project +
           R"(","title":"T","details":"","status":"open","orderIndex":0,"completedAt":null,)" +
           R"("completionPercent":null,"createdAt":0,"updatedAt":0}})";
  };
  const auto saved = call("save_project_task", task("t1", "/p"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The status "open" is accepted on saving and turned into "backlog", whereas
  // set_project_task_status refuses a status it does not know.
  EXPECT_THAT(saved.body, HasSubstr(R"("status":"backlog")"));
  ASSERT_EQ(call("save_project_task", task("t2", "/p")).status, 200);
  ASSERT_EQ(call("save_project_task", task("x", "/q")).status, 200);
  EXPECT_EQ(call("reorder_project_tasks", R"({"projectPath":"/p","orderedIds":["t2","t1"]})").body, "null");

  // t1 is valid and comes first, x belongs to /q. Completing them one by one would already have
  // changed t1 by the time x was refused, so the whole batch has to be checked or undone together.
  const auto foreign = call("complete_project_tasks_atomic",
                            R"({"projectPath":"/p","completions":[{"id":"t1","completedSessionId":"s",)"
                            R"("mergedInto":"m"},{"id":"x","completedSessionId":"s","mergedInto":"m"}]})");
  EXPECT_EQ(foreign.status, 422);
  EXPECT_THAT(foreign.body, HasSubstr("task does not exist in project /p"));
  // A completion may also be an array of its values in field order: task id, session id, merge
  // target.
  EXPECT_EQ(call("complete_project_tasks_atomic",
                 R"({"projectPath":"/p","completions":[["t1","s","main"],["t2","s","main"]]})")
                .body,
            "null");
  const auto listed = call("list_project_tasks", R"({"projectPath":"/p"})");
  EXPECT_THAT(listed.body, StartsWith(R"([{"id":"t2",)"));
  // Only t1 can match: the reorder put t2 at index 0 and t1 at 1, and completing them kept that
  // order.
  EXPECT_THAT(listed.body, HasSubstr(R"("status":"done","orderIndex":1)"));
  EXPECT_EQ(call("set_project_task_status", R"({"id":"t1","status":"Done"})").body, R"("Invalid task status: Done")");
}

// A job or a task sent as an array of its values may end early only where
// the values left off have defaults (a job's target session among them): the
// refusal names the first position that has none.
TEST_F(SchedulerBridgeTest, AnArrayRecordEndsEarlyOnlyWhereItsValuesHaveDefaults) {
  // Positions count from zero. The job sends 22 values, 0 to 21; position 22 has a default and 23
  // has none, hence "invalid length 23". The task sends 7, positions 7 to 10 have defaults, and 11
  // is the first without one. Giving a field a default or moving it changes these numbers.
  const struct {
    const char* command;
    std::string args;
    std::string refusal;
  } cases[] = {
      {"save_scheduled_job",
       R"({"job":["j1","/p","n","q","codex",null,null,true,"daily",null,null,null,null,null,null,null,null,)"
       R"("standard",false,"job_agent",true,0]})",
       R"("invalid args `job` for command `save_scheduled_job`: invalid length 23, expected struct ScheduledJob )"
       R"(with 25 elements")"},
      {"save_project_task", R"({"task":["t1","/p","T","","","todo",0]})",
       R"("invalid args `task` for command `save_project_task`: invalid length 11, expected struct ProjectTask )"
       R"(with 19 elements")"},
  };
  for (const auto& c : cases) {
    const auto refused = call(c.command, c.args);
    EXPECT_EQ(refused.status, 422) << c.command;
    EXPECT_EQ(refused.body, c.refusal) << c.command;
  }
}

}  // namespace
}  // namespace qz::lib
