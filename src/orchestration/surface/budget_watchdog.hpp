#pragma once
// The background task that ends runs whose duration budget ran out, with no
// user present: the first round at once, then 250 ms after each round ends
// (a monotonic timer re-armed from now, so a slow round makes up none of the
// ticks it missed) for as long as a run with a duration budget is running or
// recovering. A round that finds none arms no timer: the task sleeps until a
// run enters one of those statuses (the run lifecycle registry's budget
// watch), so an idle process is not woken four times a second. The store's
// duration scan names the expired runs, and each is ended through the same
// budget teardown as the budget command: parked in `recovering` with its
// project lease, its gates settled, then `failed` once nothing it owns is
// left. A run whose lifecycle lock is held by a user command is found again
// at a later tick, silently; any other failure is logged and retried later.
// Nothing ends the task but the runtime.

#include <boost/asio/awaitable.hpp>

#include "core/time/clock.hpp"
#include "orchestration/store/duration_budget_checks.hpp"
#include "orchestration/surface/run_lifecycle_bodies.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::orchestration {

// One round: the scan, then each expired run in the scan's order. True when
// a run is still under watch (or the scan failed), so the next tick is due.
boost::asio::awaitable<bool> run_budget_watchdog_round(RunLifecycleContext context, DurationScanWarnings& warnings,
                                                       const time::Clock& clock = time::system_clock());

// The start-up task; waits for ever when the application state or the
// orchestration's registries are missing.
boost::asio::awaitable<void> run_orchestration_watchdog(shell::ApplicationHandle app);

}  // namespace qz::orchestration
