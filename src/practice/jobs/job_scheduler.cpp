/*
 * Starts job runs from two sides, the user's command and an endless timer loop, and lets one
 * through at a time. Both sides take a RunClaim on the shared StudioJobsState, hand the blocking
 * work to the pool and wait for it, so the claim lasts as long as the run. The loop looks up the
 * configured cabinet before each tick, so changed settings take effect at the next one. A tick
 * that finds no cabinet, no enabled job or a claim already taken ends quietly, and the loop goes
 * on.
 */
#include "practice/jobs/job_scheduler.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/boot_clock.hpp"
#include "core/utf8.hpp"
#include "practice/jobs/job_runner.hpp"
#include "practice/record_files.hpp"
#include "settings/settings_store.hpp"

namespace qz::practice {
namespace {

constexpr const char* kJobsLogTarget = "quillarbor_lib::practice::jobs";

// Releases the claim on `running` however the claimant's wait ends.
class RunClaim {
 public:
  explicit RunClaim(StudioJobsState& state) : state_(state) {
    bool expected = false;
    // Test and set are one atomic step, so of two claimants arriving together exactly one
    // succeeds.
    claimed_ = state_.running.compare_exchange_strong(expected, true);
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() {
    // Only the winner resets the flag; a refused claimant doing so would release a run that is
    // still under way.
    if (claimed_) state_.running.store(false);
  }
  [[nodiscard]] bool claimed() const { return claimed_; }

 private:
  StudioJobsState& state_;
  bool claimed_ = false;
};

// Can be null, which both callers test before they claim.
StudioJobsState* jobs_state(const shell::ApplicationHandle& app) { return app.state().try_get<StudioJobsState>(); }

// Waits until the boot clock reaches `due`. The steady clock stands still
// while the machine sleeps, so the wait goes in slices of at most a minute
// and looks at the boot clock after each.
boost::asio::awaitable<void> pause_until(std::chrono::nanoseconds due) {
  constexpr std::chrono::nanoseconds kSlice = std::chrono::minutes(1);
  // A wait of 150 seconds goes in slices of 60, 60 and 30. A `due` already past returns without
  // waiting, which is how a tick missed during sleep fires on waking.
  for (auto now = time::since_boot(); now < due; now = time::since_boot()) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::min(due - now, kSlice));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Runs each id as a "job" scope of its own, so a failed run is logged and the next id still gets
// its turn. The result list holds only the runs that succeeded.
std::vector<JobRunResult> run_jobs_one_by_one(const shell::ApplicationHandle& app, const std::vector<std::string>& ids,
                                              const std::string& root) {
  std::vector<JobRunResult> all;
  for (const auto& id : ids) {
    auto results = run_studio_jobs(root, JobRunScope{.scope = "job", .job_id = id}, nullptr, app);
    if (!results) {
      QZ_LOG_WARN(kJobsLogTarget, "[studio-jobs] scheduled run failed: {}", results.error());
      continue;
    }
    all.insert(all.end(), results->begin(), results->end());
  }
  return all;
}

}  // namespace

// Any gap, from unreadable settings to a missing cabinet.json, gives none, and
// run_scheduled_jobs_tick then returns at once.
std::optional<std::string> find_configured_cabinet() {
  auto settings = settings::load_app_settings();
  if (!settings) return std::nullopt;
  const std::string profile = settings->studio_profile.value_or("");
  if (profile != "lawyer" && profile != "other") return std::nullopt;
  if (!settings->cabinet_path || settings->cabinet_path->empty() || !settings->cabinet_name ||
      settings->cabinet_name->empty()) {
    return std::nullopt;
  }
  const auto root = std::filesystem::path(*settings->cabinet_path) / *settings->cabinet_name;
  if (!path_has_metadata(root / "cabinet.json")) return std::nullopt;
  return to_valid_utf8(root.string());
}

// The arguments are taken by value because the coroutine suspends, and its frame must own them
// until the run is over.
boost::asio::awaitable<Result<std::vector<JobRunResult>, std::string>> run_jobs_on_demand(
    shell::ApplicationHandle app, std::string root, std::string scope_text, std::optional<std::string> job_id,
    std::optional<std::string> client_name, std::optional<std::string> case_slug) {
  JobRunScope scope{.scope = std::move(scope_text),
                    .job_id = std::move(job_id),
                    .client_name = std::move(client_name),
                    .case_slug = std::move(case_slug)};
  StudioJobsState* state = jobs_state(app);
  if (state == nullptr) co_return fail(std::string("Studio jobs are not available."));
  // Lives in the coroutine frame across the wait below, so `running` stays true until the pool's
  // work has ended.
  const RunClaim claim(*state);
  if (!claim.claimed()) co_return fail(std::string("A job is already running."));
  auto run = [app, root = std::move(root), scope = std::move(scope)] { return run_studio_jobs(root, scope, nullptr, app); };
  auto joined = co_await rt::run_blocking(std::move(run));
  // Two layers can fail: this one means the task itself did not complete, while an error of the
  // run travels inside `*joined`.
  if (!joined) co_return fail("Jobs task failed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<void> run_scheduled_jobs_tick(shell::ApplicationHandle app, std::optional<std::string> root,
                                                     bool apply_guard, StudioSchedulerTimings timings) {
  StudioJobsState* state = jobs_state(app);
  if (state == nullptr || !root) co_return;
  const auto now = time::since_boot();
  {
    // The lock covers just this check and is gone before the claim and the later suspension; a
    // mutex must not be held across a co_await.
    std::lock_guard held(state->mutex);
    // With the default guard of 50 minutes, a tick 40 minutes after the last scheduled run is
    // dropped and one after 60 minutes passes.
    if (apply_guard && state->last_scheduled_run && now - *state->last_scheduled_run < timings.recent_run_guard) {
      co_return;
    }
  }
  const RunClaim claim(*state);
  if (!claim.claimed()) co_return;
  {
    std::lock_guard held(state->mutex);
    // Set only once the claim is won, so a refused tick does not count as a run. It precedes the
    // loading of the store, so a tick that fails there or finds no enabled job does count.
    state->last_scheduled_run = now;
  }
  auto jobs = load_jobs_file(*root);
  if (!jobs) {
    QZ_LOG_WARN(kJobsLogTarget, "[studio-jobs] failed to load jobs.json: {}", jobs.error());
    co_return;
  }
  std::vector<std::string> enabled;
  for (const auto& job : jobs->jobs) {
    if (job.enabled) enabled.push_back(job.id);
  }
  if (enabled.empty()) co_return;
  // The closure owns its copies of the ids and the root, as it runs on another thread.
  auto run = [app, enabled = std::move(enabled), root = *root] { return run_jobs_one_by_one(app, enabled, root); };
  auto joined = co_await rt::run_blocking(std::move(run));
  if (!joined) QZ_LOG_WARN(kJobsLogTarget, "[studio-jobs] scheduled join failed: {}", joined.error().display());
}

boost::asio::awaitable<void> run_studio_job_scheduler(shell::ApplicationHandle app) {
  return run_studio_job_scheduler(std::move(app), StudioSchedulerTimings{});
}

boost::asio::awaitable<void> run_studio_job_scheduler(shell::ApplicationHandle app, StudioSchedulerTimings timings) {
  co_await pause_until(time::since_boot() + timings.first_delay);
  // The first tick passes false and skips the recent-run guard; the ticks in the loop apply it.
  co_await run_scheduled_jobs_tick(app, find_configured_cabinet(), false, timings);
  // Ticks stay on the interval's grid, which starts when the first tick
  // ended; a late tick fires once and the ticks it missed are skipped.
  auto next = time::since_boot() + std::chrono::nanoseconds(timings.interval);
  for (;;) {
    co_await pause_until(next);
    co_await run_scheduled_jobs_tick(app, find_configured_cabinet(), true, timings);
    // Measured after the tick, so its own duration counts. With an interval of 60 minutes, `next`
    // at 60 and a tick ending at 130, `next` moves to 120 and then to 180. The interval must be
    // above zero, or this loop would not end.
    const auto now = time::since_boot();
    while (next <= now) next += timings.interval;
  }
}

}  // namespace qz::practice
