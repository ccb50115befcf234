/*
 * Checks the scope and loads the job store before any job starts, so a bad request ends in an
 * error with no job run. Each chosen job then goes through run_job_body, and its outcome is put
 * into the JobsFile in memory, sent to the interface and added to the results. A job that fails
 * does not stop the ones after it. The store is written back once, after the last job.
 */
#include "practice/jobs/job_runner.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/json/echoed_input.hpp"
#include "core/time/clock.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"
#include "practice/folder_names.hpp"
#include "practice/jobs/job_context.hpp"
#include "practice/jobs/job_log.hpp"
#include "practice/jobs/watch_new_cases.hpp"
#include "practice/jobs/watch_open_cases.hpp"

namespace qz::practice {
namespace {

// Trims before lowering, and lowers A to Z only: " Case " becomes "case". Later checks compare
// this form exactly.
std::string scope_kind_of(std::string_view scope) {
  std::string kind(trim_white_space(scope));
  for (char& c : kind) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return kind;
}

// An empty string counts as not given, just like an absent one.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// A case scope needs both a client name and a slug, because a slug is looked up inside a client's
// folder.
StudioResult check_scope(const std::string& kind, const JobRunScope& scope) {
  if (kind == "all") return {};
  if (kind == "job") {
    if (!given(scope.job_id)) return fail(std::string("jobId is required when scope is 'job'."));
    return {};
  }
  if (kind == "client" || kind == "case") {
    if (!given(scope.client_name)) return fail(std::string("clientName is required for this job scope."));
    if (kind == "case" && !given(scope.case_slug)) return fail(std::string("caseSlug is required when scope is 'case'."));
    return {};
  }
  // Lowered, the scope is no longer the argument the reply's own cut finds.
  return fail("Invalid job scope '" + json::echoed_input(kind) + "'. Expected all, job, client, or case.");
}

// The text stored as the job's last error: the reason it stopped, or a summary such as "2 error(s)
// during watch_open_cases". A run without errors gives none, which clears the error of an earlier
// run.
std::optional<std::string> last_error_of(const JobOutcome& outcome, const std::string& job_id) {
  if (!outcome) return outcome.error();
  if (outcome->errors == 0) return std::nullopt;
  return std::to_string(outcome->errors) + " error(s) during " + job_id;
}

// The store can list ids that have no body here; such a job ends as a failed outcome and is
// recorded like any other failure.
JobOutcome run_job_body(const std::string& job_id, const JobContext& context) {
  if (job_id == kWatchOpenCases) return watch_open_cases(context);
  if (job_id == kWatchNewCases) return watch_new_cases(context);
  return fail("Unknown job '" + job_id + "'.");
}

}  // namespace

StudioValue<std::vector<std::string>> select_jobs_for_scope(const JobsFile& jobs, const JobRunScope& scope,
                                                            const std::string& scope_kind) {
  // A job id outranks the scope kind: with kind "case" and id "watch_new_cases", that job alone is
  // chosen.
  const std::string wanted = scope.job_id ? std::string(trim_white_space(*scope.job_id)) : std::string();
  if (!wanted.empty()) {
    const bool known =
        std::any_of(jobs.jobs.begin(), jobs.jobs.end(), [&](const JobState& job) { return job.id == wanted; });
    if (!known) return fail("Unknown job '" + wanted + "'.");
    return std::vector<std::string>{wanted};
  }
  // watch_new_cases returns zero counts for a single case, so only the open-case watch has work to
  // do.
  if (scope_kind == "case") return std::vector<std::string>{std::string(kWatchOpenCases)};
  std::vector<std::string> ids;
  for (const auto& job : jobs.jobs) ids.push_back(job.id);
  return ids;
}

// Changes only the copy in memory, which run_studio_jobs saves later. An id the store lacks
// changes nothing.
void record_job_run(JobsFile& jobs, const std::string& job_id, const std::optional<std::string>& last_error) {
  for (auto& job : jobs.jobs) {
    if (job.id != job_id) continue;
    job.last_run_at = now_rfc3339();
    // Counted from the moment of recording: a job recorded at 10:20 shows 11:20.
    job.next_run_at = time::rfc3339(time::system_clock().now() + std::chrono::hours(1), time::Fraction::kAuto,
                                    time::Offset::kNumericOffset);
    job.last_error = last_error;
    return;
  }
}

StudioValue<std::vector<JobRunResult>> run_studio_jobs(const std::string& root, const JobRunScope& scope,
                                                       const CourtPortal* portal, const shell::ApplicationHandle& app) {
  QZ_TRY(CabinetRecord cabinet, read_cabinet_json(root));
  QZ_TRY(PracticeLocale locale, parse_practice_locale(cabinet.practice_locale));
  const std::string kind = scope_kind_of(scope.scope);
  QZ_TRY_VOID(check_scope(kind, scope));
  QZ_TRY(JobsFile jobs, load_jobs_file(root));
  QZ_TRY(std::vector<std::string> chosen, select_jobs_for_scope(jobs, scope, kind));

  // Owns a portal opened here. `portal` merely borrows it, so `opened` has to outlive the loop.
  std::unique_ptr<CourtPortal> opened;
  std::optional<std::string> unavailable;
  if (portal == nullptr) {
    auto made = portal_for_locale(cabinet.practice_locale, cabinet.portal_url);
    if (made) {
      opened = std::move(*made);
      portal = opened.get();
    } else {
      // Kept instead of returned, so that the loop can record the failure against each chosen job.
      unavailable = made.error();
    }
  }

  std::vector<JobRunResult> results;
  for (const auto& job_id : chosen) {
    // Starts as one error and stays so unless the body returns counts, which covers both a missing
    // portal and a body that stopped.
    JobRunResult result{.job_id = job_id, .changes = 0, .errors = 1};
    if (unavailable) {
      record_job_run(jobs, job_id, unavailable);
      app.emit(kJobFinishedEvent, result);
      append_job_log(root, job_id, "warn", *unavailable, scope.client_name);
      results.push_back(result);
      continue;
    }
    // The progress callback holds `app` by reference; that works because the body runs to its end
    // within this iteration.
    const JobContext context{.root = root,
                             .scope = scope,
                             .scope_kind = kind,
                             .locale = locale,
                             .portal = portal,
                             .progress = [&app](const JobProgress& progress) { app.emit(kJobProgressEvent, progress); }};
    const JobOutcome outcome = run_job_body(job_id, context);
    if (!outcome) append_job_log(root, job_id, "error", outcome.error());
    if (outcome) result = JobRunResult{.job_id = job_id, .changes = outcome->changes, .errors = outcome->errors};
    record_job_run(jobs, job_id, last_error_of(outcome, job_id));
    app.emit(kJobFinishedEvent, result);
    results.push_back(result);
  }
  // A failed save makes the whole run an error, although the jobs have already done their work and
  // sent their events.
  QZ_TRY_VOID(save_jobs_file(root, jobs));
  return results;
}

}  // namespace qz::practice
