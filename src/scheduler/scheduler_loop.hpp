#pragma once
// The scheduler's background task: started once at start-up, it never ends.
// It turns stored next-run times into "scheduler-job-due" events; the
// interface starts the job's work, records the run and sets the next run.
// Each step goes through the managed SchedulerService; while none is
// registered, the boot skip is left out and each round is skipped with a
// warning.

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "core/time/clock.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::scheduler {

struct SchedulerTimings {
  std::chrono::milliseconds start_delay{5'000};
  // Counted from the end of one round to the start of the next; missed
  // rounds are not made up.
  std::chrono::milliseconds pause{20'000};
};

// Reads the start time first (the cut-off of the boot skip), waits the start
// delay, skips the jobs missed while the application was down, then runs a
// round after every pause.
boost::asio::awaitable<void> run_scheduler_loop(shell::ApplicationHandle app);
boost::asio::awaitable<void> run_scheduler_loop(shell::ApplicationHandle app, const time::Clock& clock,
                                                SchedulerTimings timings);

}  // namespace qz::scheduler
