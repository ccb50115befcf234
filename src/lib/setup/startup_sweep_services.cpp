#include "lib/setup/startup_sweep_services.hpp"

#include <optional>

#include "agents/app_state.hpp"
#include "agents/claude_code/process/managed_home.hpp"
#include "core/log/log.hpp"
#include "core/sync/async_mutex.hpp"
#include "merge_integration/ledger_reconciliation.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "merge_integration/store/merge_run_quarantine.hpp"
#include "monitor/store/monitor_maintenance.hpp"
#include "settings/narrow_readers.hpp"
#include "storage/database.hpp"
#include "worktree/gc/worktree_gc.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::lib {
namespace {

// A coroutine of its own, so that the gate lives in its frame rather than in
// the capture of a lambda the caller may drop.
boost::asio::awaitable<Result<merge_integration::WorktreeLifecycleLock, std::string>> lock_worktree_lifecycle_for_sweep(
    std::shared_ptr<sync::AsyncMutex> gate) {
  auto guard = co_await worktree::acquire_worktree_lifecycle_lock(std::move(gate));
  if (!guard) co_return fail(std::move(guard.error()));
  co_return merge_integration::WorktreeLifecycleLock(std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*guard)));
}

}  // namespace

merge_integration::StartupSweepServices startup_sweep_services(const shell::ApplicationHandle& app) {
  std::shared_ptr<storage::Database> database;
  // Without AppState (a bare test shell) the sweep still takes the lock file,
  // behind a gate of its own.
  auto lifecycle_gate = std::make_shared<sync::AsyncMutex>();
  if (auto* state = app.state().try_get<agents::AppState>()) {
    database = state->database;
    lifecycle_gate = state->worktree_lifecycle_gate;
  }

  merge_integration::StartupSweepServices services;
  services.read_supervised_git_integration_switch = []() -> Result<bool, std::string> {
    auto reading = settings::read_supervised_git_integration_switch();
    if (reading.is_unreadable()) return fail(std::move(reading.read_error));
    return reading.is_on();
  };
  services.retire_merge_integration_receipts = [database](const std::string& reason) -> Result<std::vector<std::string>> {
    if (!database) return std::vector<std::string>{};
    return merge_integration::retire_merge_integration_receipts(*database, reason);
  };
  services.run_under_worktree_lifecycle_lock = [lifecycle_gate] { return lock_worktree_lifecycle_for_sweep(lifecycle_gate); };
  services.sweep_merge_integration_ledger = [app]() -> boost::asio::awaitable<merge_integration::LedgerSweepCounts> {
    auto* state = app.state().try_get<agents::AppState>();
    if (state == nullptr) co_return merge_integration::LedgerSweepCounts{};
    co_return co_await merge_integration::reconcile_merge_integration_ledger_at_startup(
        *state->database, state->live_sessions, state->live_agents);
  };
  services.collect_worktree_garbage = [database](merge_integration::WorktreeLifecycleLock held) {
    // The lock stays held for the whole pass and is dropped when it ends.
    if (database) worktree::run_worktree_gc(*database);
    held.reset();
  };
  services.sweep_stranded_managed_homes = [] { (void)agents::claude_code::sweep_stranded_managed_homes(); };
  services.purge_monitor_telemetry = [database](std::int64_t cutoff) {
    if (database) (void)monitor::purge_telemetry_spans(*database, cutoff);
  };
  return services;
}

}  // namespace qz::lib
