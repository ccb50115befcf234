#pragma once
// The start-up merge-integration sweep and worktree collection, a long-lived
// task of the setup hook.
//
// Once: settles the ledger of supervised merge-integration runs left by the
// earlier run (retires every receipt when supervised Git integration is off,
// reconciles the ledger under the worktree lifecycle lock when it is on, and
// leaves the ledger alone when the switch cannot be read). Then waits
// until the interface reports its start-up session recovery complete (at most
// 60 s) and from then on runs a maintenance pass every 6 hours: worktree
// collection under the lock, removal of stranded managed Claude homes and the
// telemetry retention purge. No failure ends the task.
//
// The neighbouring operations are handed in (StartupSweepServices) so that
// the task runs before, and independently of, the subsystems that own them.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::merge_integration {

struct LedgerSweepCounts {
  std::uint64_t completed = 0;
  std::uint64_t quarantined = 0;
  std::uint64_t left_active = 0;
};

// A held worktree lifecycle lock: released when the last copy is dropped.
using WorktreeLifecycleLock = std::shared_ptr<void>;

struct StartupSweepServices {
  // Whether supervised Git integration is on, or why the switch could not be read.
  std::function<Result<bool, std::string>()> read_supervised_git_integration_switch;
  // Retires every receipt with the reason; the retired run ids in order.
  std::function<Result<std::vector<std::string>>(const std::string& reason)> retire_merge_integration_receipts;
  // Takes the worktree lifecycle lock, or the error text.
  std::function<boost::asio::awaitable<Result<WorktreeLifecycleLock, std::string>>()> run_under_worktree_lifecycle_lock;
  std::function<boost::asio::awaitable<LedgerSweepCounts>()> sweep_merge_integration_ledger;
  // Blocking: run on the blocking pool. The lock is released when it returns.
  std::function<void(WorktreeLifecycleLock)> collect_worktree_garbage;
  std::function<void()> sweep_stranded_managed_homes;
  // Blocking; the cut-off in Unix seconds.
  std::function<void(std::int64_t cutoff)> purge_monitor_telemetry;
};

struct StartupSweepTimings {
  std::chrono::milliseconds recovery_wait{60'000};
  std::chrono::milliseconds maintenance_period{21'600'000};
};

inline constexpr std::int64_t kTelemetryRetentionSecondsForSweep = 604'800;
inline constexpr const char* kIntegrationDisabledReason = "supervised Git integration is disabled";

// The task. Needs the start-up recovery signal (agents::StartupRecovery) registered.
boost::asio::awaitable<void> startup_merge_integration_sweep(shell::ApplicationHandle app,
                                                             StartupSweepServices services,
                                                             StartupSweepTimings timings = {});

}  // namespace qz::merge_integration
