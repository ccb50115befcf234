/*
 * Runs a long-lived coroutine that first settles the merge-integration ledger, then waits a
 * limited time for the session recovery signal, and from then on repeats a maintenance pass with a
 * pause after each. The operations themselves come in as callbacks, and this code decides their
 * order, which of them run under the worktree lifecycle lock and how failures are logged. Ledger
 * work is awaited directly under the lock, while garbage collection takes the lock with it into a
 * blocking job. The services live in the outer coroutine's frame, and the inner coroutines only
 * borrow them.
 */
#include "merge_integration/startup_sweep.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/claude_code/session/recovery_signal.hpp"
#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"

namespace qz::merge_integration {

namespace startup_sweep_detail {

constexpr const char* kMergeTarget = "quillarbor_lib::commands::merge_integration";
constexpr const char* kGcTarget = "quillarbor_lib::commands::git_worktree";
constexpr const char* kSetupTarget = "quillarbor_lib";

// The timer lives in this coroutine's frame, so it exists for as long as the wait does. If the
// wait is cancelled, async_wait throws here and the coroutine does not return normally.
boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// A missing registration is treated as a programming error and panics, so callers get a reference
// they need not test.
agents::StartupRecovery& require_startup_recovery(const shell::ApplicationHandle& app) {
  auto* recovery = app.state().try_get<agents::StartupRecovery>();
  if (recovery == nullptr) QZ_PANIC("StartupRecovery is registered before the start-up sweep runs");
  return *recovery;
}

// Reads the switch once and takes one of three ways: unreadable leaves the ledger alone, off
// retires the receipts, on reconciles them. Each failure is logged and ends only this step, so the
// caller goes on to the recovery wait.
boost::asio::awaitable<void> settle_ledger(const StartupSweepServices& services) {
  const auto integration_on = services.read_supervised_git_integration_switch();
  if (!integration_on.has_value()) {
    // Retiring would end runs that may be live; reconciling would act on a
    // switch that may be off. Both wait for a readable switch.
    QZ_LOG_ERROR(kMergeTarget,
                 "[merge-integration] startup sweep left the ledger untouched: couldn't read the supervised Git "
                 "integration switch: {}",
                 integration_on.error());
    co_return;
  }
  if (!*integration_on) {
    auto retired = services.retire_merge_integration_receipts(kIntegrationDisabledReason);
    if (retired.has_value()) {
      for (const auto& run : *retired) {
        QZ_LOG_WARN(kMergeTarget,
                    "[merge-integration] retired receipt run={}: supervised Git integration is disabled (archived in "
                    "merge_integration_runs_quarantine)",
                    run);
      }
    } else {
      QZ_LOG_ERROR(kMergeTarget, "[merge-integration] couldn't retire receipts while disabled: {}",
                   retired.error().display());
    }
    co_return;
  }
  // The lock stays in this local until the coroutine returns, so it covers the whole ledger sweep
  // below. Without it the sweep is skipped, not run unprotected.
  auto lock = co_await services.run_under_worktree_lifecycle_lock();
  if (!lock.has_value()) {
    QZ_LOG_ERROR(kMergeTarget, "[merge-integration] startup sweep couldn't acquire the worktree lifecycle lock: {}",
                 lock.error());
    co_return;
  }
  const LedgerSweepCounts counts = co_await services.sweep_merge_integration_ledger();
  // All three counts must be zero for the quiet debug line; a single row left active is enough for
  // the info line.
  if (counts.completed == 0 && counts.quarantined == 0 && counts.left_active == 0) {
    QZ_LOG_DEBUG(kMergeTarget, "[merge-integration] startup ledger reconciliation: no active rows");
  } else {
    QZ_LOG_INFO(kMergeTarget,
                "[merge-integration] startup ledger reconciliation: {} receipt(s) completed with a recorded "
                "disposition, {} undecodable row(s) quarantined, {} left active",
                counts.completed, counts.quarantined, counts.left_active);
  }
}

// True when the interface signalled, false when the wait ran out.
boost::asio::awaitable<bool> wait_for_recovery(agents::StartupRecovery& recovery, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Both awaitables are lazy: nothing starts until the combined co_await below.
  auto signalled = agents::wait_for_startup_session_recovery(recovery);
  auto ran_out = pause(limit);
  // The operator runs both waits side by side and cancels the loser once one completes. The
  // variant index tells which won: 0 is the signal, 1 the timer.
  auto outcome = co_await (std::move(signalled) || std::move(ran_out));
  co_return outcome.index() == 0;
}

// Each blocking job owns a copy of the operation it runs: a job goes on when
// the runtime awaiting it shuts down and destroys this frame, and with it the
// services.
boost::asio::awaitable<void> maintenance_pass(const StartupSweepServices& services) {
  auto lock = co_await services.run_under_worktree_lifecycle_lock();
  if (!lock.has_value()) {
    // Only the collection depends on the lock. The two clean-up jobs below still run in a pass
    // that could not get it.
    QZ_LOG_WARN(kGcTarget, "[worktree-gc] skipped: {}", lock.error());
  } else {
    // The lock is moved into the job, which leaves this frame without a copy. Destroying the frame
    // therefore cannot release the lock while collection is still running. The lambda is mutable
    // because it moves the lock on into the callback.
    auto collect = [collect_garbage = services.collect_worktree_garbage, held = std::move(*lock)]() mutable {
      collect_garbage(std::move(held));
    };
    auto collected = co_await rt::run_blocking(std::move(collect));
    if (!collected.has_value()) {
      QZ_LOG_WARN(kGcTarget, "[worktree-gc] blocking task failed: {}", collected.error().display());
    }
  }
  auto sweep_homes = [sweep = services.sweep_stranded_managed_homes] { sweep(); };
  (void)co_await rt::run_blocking(std::move(sweep_homes));
  // Seven days before now, worked out when the purge is queued: at 1,700,604,800 the cut-off is
  // 1,700,000,000.
  const std::int64_t cutoff = time::unix_seconds() - kTelemetryRetentionSecondsForSweep;
  auto purge = [purge_telemetry = services.purge_monitor_telemetry, cutoff] { purge_telemetry(cutoff); };
  (void)co_await rt::run_blocking(std::move(purge));
}

}  // namespace startup_sweep_detail

// Takes everything by value, since this frame lasts as long as the task and the inner coroutines
// hold references into it.
boost::asio::awaitable<void> startup_merge_integration_sweep(shell::ApplicationHandle app,
                                                             StartupSweepServices services,
                                                             StartupSweepTimings timings) {
  using namespace startup_sweep_detail;
  // The result is ignored on purpose: the call makes a missing registration panic before any
  // ledger row is touched.
  require_startup_recovery(app);
  co_await settle_ledger(services);

  agents::StartupRecovery& recovery = require_startup_recovery(app);
  // Running out of time is only logged. Maintenance starts either way, so a missing signal delays
  // it but does not stop it.
  if (!co_await wait_for_recovery(recovery, timings.recovery_wait)) {
    QZ_LOG_WARN(kSetupTarget, "[setup] startup session recovery did not signal within 60s; running worktree GC");
  }
  for (;;) {
    co_await maintenance_pass(services);
    // The pause starts after the pass has ended, so the period is a gap and not a fixed schedule.
    // With the default of 21,600,000 ms (6 hours), a pass of 10 minutes puts 6 hours 10 minutes
    // between two starts.
    co_await pause(timings.maintenance_period);
  }
}

}  // namespace qz::merge_integration
