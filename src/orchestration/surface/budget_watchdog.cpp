/*
 * Ends runs whose duration budget has run out, in rounds driven by one long-lived coroutine. A
 * round scans the database on the blocking pool, tears down the expired runs one after another and
 * reports whether the watch must go on. The loop turns that answer into its next wait: a short
 * timer, or a sleep until the budget watch moves past the epoch read before the scan.
 */
#include "orchestration/surface/budget_watchdog.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::orchestration";
constexpr std::chrono::milliseconds kTick{250};
// Looked for as a substring of the teardown's error text, so it must stay part of the wording the
// lifecycle code returns. If the two drift apart, a run held by a user command is logged as an
// error at each tick.
constexpr std::string_view kBusyRun = "lifecycle transition is already in progress";

boost::asio::awaitable<Result<DurationScan, std::string>> scan(storage::Database& database,
                                                               DurationScanWarnings& warnings,
                                                               const time::Clock& clock) {
  // The job borrows all three objects by reference, so they must outlive its run on the pool
  // thread.
  auto job = [&database, &warnings, &clock] { return scan_watched_duration_budgets(database, warnings, clock); };
  auto joined = co_await rt::run_blocking(std::move(job));
  // Two layers can fail: the outer result tells whether the job was completed on the pool, the
  // inner one is the scan's own error. Both are flattened to text for the log.
  if (!joined.has_value()) co_return fail("The database task could not be completed: " + joined.error().display());
  if (!joined->has_value()) co_return fail(joined->error().display());
  co_return std::move(**joined);
}

// The timer expires at the clock's largest time point, so in practice it never fires. With
// as_tuple a cancelled wait yields an error code instead of throwing.
boost::asio::awaitable<void> wait_for_ever() {
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
  auto [ignored] = co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ignored;
}

}  // namespace

boost::asio::awaitable<bool> run_budget_watchdog_round(RunLifecycleContext context, DurationScanWarnings& warnings,
                                                       const time::Clock& clock) {
  auto scanned = co_await scan(context.database(), warnings, clock);
  if (!scanned.has_value()) {
    QZ_LOG_ERROR(kLogTarget, "[orchestration watchdog] duration scan failed: {}", scanned.error());
    co_return true;  // tried again at the next tick
  }
  for (TerminalizeV2BudgetInput& request : scanned->expired) {
    // Copied first because the request is moved into the teardown, and the log line below still
    // needs the id.
    const std::string run_id = request.run_id;
    auto ended = co_await terminalize_budget_body(context, std::move(request));
    if (ended.has_value() || ended.error().find(kBusyRun) != std::string::npos) continue;
    QZ_LOG_ERROR(kLogTarget, "[orchestration watchdog] failed to terminalize expired run {}: {}", run_id,
                 ended.error());
  }
  // A run this round failed leaves the watch at the next scan; one left
  // recovering keeps it, so its cleanup is tried again at a later tick.
  co_return scanned->runs_under_watch;
}

boost::asio::awaitable<void> run_orchestration_watchdog(shell::ApplicationHandle app) {
  auto* core = app.state().try_get<sessions::SessionCore>();
  auto* lifecycle = app.state().try_get<RunLifecycleRegistry>();
  auto* gates = app.state().try_get<CommandGateRegistry>();
  if (core == nullptr || lifecycle == nullptr || gates == nullptr) {
    QZ_LOG_ERROR(kLogTarget, "[orchestration watchdog] not started: the orchestration state is unavailable");
    co_await wait_for_ever();
    co_return;
  }
  // Lives outside the loop so that what one scan records in it is still there for the next.
  DurationScanWarnings warnings;
  BudgetWatch& watch = lifecycle->budget_watch();
  boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
  while (true) {
    // Read before the scan: a wake given from here on ends the sleep below.
    const std::uint64_t seen = watch.epoch();
    RunLifecycleContext context{*core, *lifecycle, *gates, app};
    const bool watching = co_await run_budget_watchdog_round(context, warnings);
    watch.round_done(watching);
    if (!watching) {
      co_await watch.wait_past(seen);
      continue;
    }
    // Re-armed from now: a round that took longer than a tick makes up no
    // missed ticks.
    tick.expires_after(kTick);
    auto [ignored] = co_await tick.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ignored;
  }
}

}  // namespace qz::orchestration
