// The studio's background jobs on a real cabinet, the court portal answering
// from its fixture file: the open-case watch with its baseline and changes,
// the new-case search, the runner's scope rules and records, and the claim
// that keeps two runs apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "platform/fs/read_file.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/inbox_and_jobs.hpp"
#include "practice/jobs/job_runner.hpp"
#include "practice/jobs/job_scheduler.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// Runs the background jobs from start to finish: the portal answers from a JSON file the test
// writes, the jobs compare those answers with the cabinet, and the outcome appears in the inbox,
// the case records, the job file, the log and the emitted events. Most tests call the runner
// directly through run; the last one goes through the on-demand and scheduled entry points, which
// share one claim held in the application state. The cabinet has one client, Alfa, with one
// opponent and one open case, and later runs build on the snapshots and inbox items of earlier
// ones.
class StudioJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.set_event_sink(events_);
    root_ = create_cabinet(temp_.path().string(), "Cabinet", "ro-RO").value().root;
    ASSERT_TRUE(create_client(root_, "Alfa").has_value());
    ClientPatch patch;
    // The opponent matters to the new-case search: a portal case is proposed below when both Alfa
    // and this name are among its parties.
    patch.opponents = std::vector<Opponent>{{.name = "Beta Trans SRL", .aliases = {}}};
    ASSERT_TRUE(update_client(root_, "Alfa", patch).has_value());
    ASSERT_TRUE(create_case(root_, "Alfa", std::string("123/45/2025")).has_value());
  }

  void portal_answers(const std::string& cases_json) {
    // Truncating replaces the whole earlier answer, so a test can move the portal on between two
    // runs.
    std::ofstream(resources_.path() / "portal-case.json", std::ios::trunc) << cases_json;
  }

  StudioValue<std::vector<JobRunResult>> run(JobRunScope scope) { return run_studio_jobs(root_, scope, nullptr, app_); }

  std::string log_text() { return fs::read_file(std::filesystem::path(root_) / ".quillarbor/job-log.jsonl").value_or(""); }

  qz::testing::ScopedEnv fixture_mode_{"QUILLARBOR_STUDIO_PORTAL", "fixture"};
  qz::testing::ScopedTempDir resources_;
  // The value is built from resources_, so that member must stay declared above this one: members
  // are initialised in order of declaration.
  qz::testing::ScopedEnv fixture_{"QUILLARBOR_STUDIO_PORTAL_FIXTURE", (resources_.path() / "portal-case.json").string()};
  qz::testing::ScopedTempDir temp_;
  shell::ApplicationHandle app_;
  std::shared_ptr<qz::testing::RecordedEvents> events_ = std::make_shared<qz::testing::RecordedEvents>();
  std::string root_;
};

TEST_F(StudioJobs, ScopesAreCheckedBeforeAnythingIsWritten) {
  // The expected messages also pin the clean-up: "Everything" comes back in lower case, " nothing
  // " comes back trimmed, and an empty client name counts as a missing one.
  const std::pair<JobRunScope, std::string> refused[] = {
      {{.scope = ""}, "Invalid job scope ''. Expected all, job, client, or case."},
      {{.scope = "Everything"}, "Invalid job scope 'everything'. Expected all, job, client, or case."},
      {{.scope = "job"}, "jobId is required when scope is 'job'."},
      {{.scope = "client", .client_name = ""}, "clientName is required for this job scope."},
      {{.scope = "case"}, "clientName is required for this job scope."},
      {{.scope = "case", .client_name = "Alfa"}, "caseSlug is required when scope is 'case'."},
      {{.scope = "all", .job_id = " nothing "}, "Unknown job 'nothing'."},
  };
  for (const auto& [scope, message] : refused) EXPECT_EQ(run(scope).error(), message) << scope.scope;
  // Even the default job list must not be created by a refused call, so the checks have to come
  // before the job file is completed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_) / ".quillarbor/jobs.json"));
  EXPECT_TRUE(events_->snapshot().empty());
}

TEST_F(StudioJobs, TheWatchesLayABaselineThenFileChangesAndNewCases) {
  // The first entry is Alfa's own case, the second names both Alfa and its opponent, and the third
  // names Alfa against somebody else.
  portal_answers(R"([{"number":"123/45/2025","court":"Tribunalul Iasi","hearings":[{"date":"2026-01-10"}]},
                     {"number":"9/1/2026","parties":[{"name":"Alfa"},{"name":"BETA TRANS S.R.L."}]},
                     {"number":"8/1/2026","parties":[{"name":"Alfa"},{"name":"Gamma"}]}])");
  auto first = run({.scope = "  All "});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].job_id, "watch_open_cases");
  // The first look at a case has nothing to compare with, so it stores a baseline and reports no
  // change, even though it fills in the court.
  EXPECT_EQ((*first)[0].changes, 0u);
  // Only 9/1/2026 counts: "BETA TRANS S.R.L." matches the stored "Beta Trans SRL" despite the
  // different spelling, while 8/1/2026 lacks the opponent.
  EXPECT_EQ((*first)[1].changes, 1u) << log_text();
  EXPECT_NE(log_text().find("\"message\":\"Baseline snapshot for 123/45/2025\""), std::string::npos) << log_text();
  auto inbox = read_inbox_json(root_).value();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].type, "new_case_candidate");
  EXPECT_EQ(inbox[0].case_number, "9/1/2026");
  EXPECT_EQ(get_case(root_, "Alfa", "123-45-2025").value().court, "Tribunalul Iasi");

  // The court moves and a hearing is added; the candidate is not proposed twice.
  portal_answers(R"([{"number":"123/45/2025","court":"Curtea de Apel","hearings":[{"date":"2026-01-10"},{"date":"2026-02-01"}]},
                     {"number":"9/1/2026","parties":[{"name":"Alfa"},{"name":"Beta Trans"}]}])");
  // A client scope still runs both jobs, and the client is found whatever the case of its name.
  auto second = run({.scope = "client", .client_name = "ALFA"});
  ASSERT_TRUE(second.has_value()) << second.error();
  // The count is one per changed case, not per field: the court and the hearings both moved, and
  // the log line below speaks of 2 changes.
  EXPECT_EQ((*second)[0].changes, 1u);
  EXPECT_EQ((*second)[1].changes, 0u);
  inbox = read_inbox_json(root_).value();
  ASSERT_EQ(inbox.size(), 2u);
  // The newest item comes first, so the change stands ahead of the candidate from the first run.
  EXPECT_EQ(inbox[0].type, "portal_change");
  // Hearings are compared as one joined text, so a single added date shows the full old and new
  // lists.
  EXPECT_EQ(json::encode_text(*inbox[0].changes),
            R"([{"field":"court","oldValue":"Tribunalul Iasi","newValue":"Curtea de Apel"},)"
            R"({"field":"hearings","oldValue":"2026-01-10","newValue":"2026-01-10; 2026-02-01"}])");
  EXPECT_EQ(get_case(root_, "Alfa", "123-45-2025").value().latest_portal_date, "2026-02-01");
  EXPECT_NE(log_text().find("\"message\":\"2 change(s) on 123/45/2025\""), std::string::npos);
  // Two runs of two jobs each make four finished events.
  EXPECT_EQ(events_->payloads_of("studio://job-finished").size(), 4u);
  EXPECT_FALSE(events_->payloads_of("studio://job-progress").empty());
  const auto jobs = load_jobs_file(root_).value();
  EXPECT_TRUE(jobs.jobs[0].last_run_at.has_value());
  EXPECT_FALSE(jobs.jobs[0].last_error.has_value());
}

TEST_F(StudioJobs, AFailingPortalIsRecordedPerJob) {
  // The generic locale has no portal: every chosen job fails with its reason.
  qz::testing::ScopedTempDir other;
  const std::string generic = create_cabinet(other.path().string(), "G", "generic").value().root;
  auto results = run_studio_jobs(generic, {.scope = "all"}, nullptr, app_);
  // The run itself succeeds although each job failed. Failures are reported in the job's result
  // and in its last_error.
  ASSERT_TRUE(results.has_value()) << results.error();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].errors, 1u);
  EXPECT_EQ(load_jobs_file(generic).value().jobs[1].last_error, "Portal not configured for this locale");

  // A case whose portal lookup finds nothing counts one error.
  portal_answers("[]");
  auto empty = run({.scope = "case", .client_name = "Alfa", .case_slug = "123-45-2025"});
  ASSERT_TRUE(empty.has_value()) << empty.error();
  // A case scope without a job id runs the open-case watch alone.
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ((*empty)[0].errors, 1u);
  // An error on a single case is stored as a count, unlike the portal's own reason kept above when
  // the whole job fails.
  EXPECT_EQ(load_jobs_file(root_).value().jobs[0].last_error, "1 error(s) during watch_open_cases");
}

TEST_F(StudioJobs, OnlyOneRunAtATime) {
  qz::testing::IoThread io;
  // The state is registered before the first call so that the test and the job functions share the
  // same running flag.
  app_.state().manage(std::make_shared<StudioJobsState>());
  auto* state = app_.state().try_get<StudioJobsState>();
  // Setting the flag by hand stands in for a run in progress, and the test must clear it itself
  // before the next call can claim it.
  state->running = true;
  auto refused = qz::testing::block_on(io.executor(), run_jobs_on_demand(app_, root_, "all", {}, {}, {}));
  EXPECT_EQ(refused.error(), "A job is already running.");
  state->running = false;
  portal_answers("[]");
  auto ran = qz::testing::block_on(io.executor(), run_jobs_on_demand(app_, root_, "job", "watch_new_cases", {}, {}));
  ASSERT_TRUE(ran.has_value()) << ran.error();
  // The claim has to be released when a run ends, or every later run would be refused.
  EXPECT_FALSE(state->running.load());

  // A scheduled tick counts as a run for the guard even with nothing enabled.
  ASSERT_TRUE(set_job_enabled(root_, "watch_open_cases", false).has_value());
  ASSERT_TRUE(set_job_enabled(root_, "watch_new_cases", false).has_value());
  qz::testing::block_on(io.executor(), run_scheduled_jobs_tick(app_, root_, false));
  ASSERT_TRUE(state->last_scheduled_run.has_value());
  // This is a copy of the time, so later ticks cannot alter it and the comparisons below mean
  // something.
  const auto first = *state->last_scheduled_run;
  // A guarded tick soon after does nothing; once the guard has passed it runs.
  qz::testing::block_on(io.executor(), run_scheduled_jobs_tick(app_, root_, true));
  EXPECT_EQ(*state->last_scheduled_run, first);
  qz::testing::block_on(io.executor(),
                        run_scheduled_jobs_tick(app_, root_, true, {.recent_run_guard = std::chrono::milliseconds(0)}));
  EXPECT_GT(*state->last_scheduled_run, first);
  // A tick while a run holds the claim skips silently.
  state->running = true;
  const auto held = *state->last_scheduled_run;
  // The guard is switched off here, so only the held claim can stop the tick from recording a new
  // time.
  qz::testing::block_on(io.executor(), run_scheduled_jobs_tick(app_, root_, false));
  EXPECT_EQ(*state->last_scheduled_run, held);
  state->running = false;
}

}  // namespace
}  // namespace qz::practice
