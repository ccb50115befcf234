#pragma once
// One run of a cabinet's background jobs for one scope: the scope checked,
// the jobs chosen from the job store, the court portal opened for the
// cabinet's locale, each job's body run in turn, its outcome recorded in
// the store and announced to the interface. Blocking: runs on the blocking
// pool.

#include <string>
#include <vector>

#include "platform/shell/application_handle.hpp"
#include "practice/inbox_and_jobs.hpp"
#include "practice/jobs/job_records.hpp"
#include "practice/portal/court_portal.hpp"

namespace qz::practice {

// The ids a run covers: a non-blank `jobId` alone, else `watch_open_cases`
// for one case, else every job of the store, enabled or not.
StudioValue<std::vector<std::string>> select_jobs_for_scope(const JobsFile& jobs, const JobRunScope& scope,
                                                            const std::string& scope_kind);

// The job's last run now, its next run an hour on, its last error replaced.
void record_job_run(JobsFile& jobs, const std::string& job_id, const std::optional<std::string>& last_error);

StudioValue<std::vector<JobRunResult>> run_studio_jobs(const std::string& root, const JobRunScope& scope,
                                                       const CourtPortal* portal, const shell::ApplicationHandle& app);

}  // namespace qz::practice
