#include "scheduler/scheduler_loop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "core/log/log.hpp"
#include "core/panic/panic_hook.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "scheduler/scheduler_service.hpp"
#include "scheduler/scheduler_tick.hpp"

namespace qz::scheduler {
namespace {

SchedulerService* scheduler_service(const shell::ApplicationHandle& app) {
  return app.state().try_get<SchedulerService>();
}

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// One round in place: the loop runs on the periodic context, whose thread no
// command waits for, and a round with nothing due is a few small queries, not
// worth waking a pool thread and then this one again. The loop waits for it,
// so rounds never overlap.
void run_round(const shell::ApplicationHandle& app, const time::Clock& clock) {
  SchedulerService* scheduler = scheduler_service(app);
  if (scheduler == nullptr) {
    QZ_LOG_WARN(kSchedulerLogTarget, "[scheduler] AppState unavailable \xE2\x80\x94 skipping tick");
    return;
  }
  try {
    scheduler->run_round(time::unix_seconds(clock),
                         [&app](const scheduler::ScheduledJob& job) { emit_scheduler_job_due(app, job); });
  } catch (...) {
    // A panic of this round only: the loop goes on at its next pause.
    auto message = report_escaped_exception(std::current_exception(), std::source_location::current());
    QZ_LOG_WARN(kSchedulerLogTarget, "[scheduler] tick failed: {}", message);
  }
}

}  // namespace

boost::asio::awaitable<void> run_scheduler_loop(shell::ApplicationHandle app) {
  return run_scheduler_loop(std::move(app), time::system_clock(), SchedulerTimings{});
}

boost::asio::awaitable<void> run_scheduler_loop(shell::ApplicationHandle app, const time::Clock& clock,
                                                SchedulerTimings timings) {
  const std::int64_t started_at = time::unix_seconds(clock);
  co_await pause_for(timings.start_delay);
  if (SchedulerService* scheduler = scheduler_service(app)) {
    auto skip = [scheduler, started_at] { scheduler->skip_missed_at_boot(started_at); };
    auto joined = co_await rt::run_blocking(std::move(skip));
    if (!joined.has_value()) {
      QZ_LOG_WARN(kSchedulerLogTarget, "[scheduler] skip_stale_scheduled_jobs failed: {}", joined.error().display());
    }
  }
  for (;;) {
    run_round(app, clock);
    co_await pause_for(timings.pause);
  }
}

}  // namespace qz::scheduler
