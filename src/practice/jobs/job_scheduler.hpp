#pragma once
// When the studio's jobs run: on the user's demand (the run command) and,
// for the cabinet the settings name, 15 seconds after start and then hourly.
// Only one run happens at a time, whichever started it.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "practice/jobs/job_records.hpp"

namespace qz::practice {

struct StudioJobsState {
  std::mutex mutex;  // guards last_scheduled_run only; a leaf lock
  // Time since boot, suspended time included, when the scheduler last began a run.
  std::optional<std::chrono::nanoseconds> last_scheduled_run;
  std::atomic<bool> running{false};
};

struct StudioSchedulerTimings {
  std::chrono::milliseconds first_delay{15'000};
  std::chrono::milliseconds interval{3'600'000};
  std::chrono::milliseconds recent_run_guard{3'000'000};
};

// The cabinet the settings name for scheduled runs ("lawyer" or "other"
// profile, a path and a name, and a cabinet.json there), if any.
[[nodiscard]] std::optional<std::string> find_configured_cabinet();

// The run command's body: refuses while another run is under way.
boost::asio::awaitable<Result<std::vector<JobRunResult>, std::string>> run_jobs_on_demand(
    shell::ApplicationHandle app, std::string root, std::string scope, std::optional<std::string> job_id,
    std::optional<std::string> client_name, std::optional<std::string> case_slug);

// One scheduled tick for `root` (the configured cabinet in the application).
boost::asio::awaitable<void> run_scheduled_jobs_tick(shell::ApplicationHandle app, std::optional<std::string> root,
                                                     bool apply_guard, StudioSchedulerTimings timings = {});

// Never returns. Intervals count the time the machine slept: a tick that
// fell due during a suspend fires as soon as it wakes.
boost::asio::awaitable<void> run_studio_job_scheduler(shell::ApplicationHandle app);
boost::asio::awaitable<void> run_studio_job_scheduler(shell::ApplicationHandle app, StudioSchedulerTimings timings);

}  // namespace qz::practice
