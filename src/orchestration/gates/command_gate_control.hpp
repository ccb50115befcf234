#pragma once
// The in-memory side of one running command gate: who owns it durably, the
// cancellation request, the first failure that blocks its retirement, and
// whether it has been retired (finished) or left behind by an owner that
// ended without proving its processes gone (owner-abandoned). Shared between
// the execution, the registry and whoever cancels or settles the gate.
//
// The failure text has its own plain mutex and is read and written even after
// a fault elsewhere; the flags are atomics. Waiters subscribe to the settle
// notifier before they look at the state, so no wake-up is lost between the
// look and the wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/notify.hpp"

namespace qz::orchestration {

// The step attempt a gate runs for; trimmed texts.
struct CommandGateOwner {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
};

// Stops the gate's process tree and proves it empty; blocking. Installed
// once the tree exists (publication), absent before.
using CommandGateShutdown = std::function<Result<void, std::string>()>;

class CommandGateControl {
 public:
  explicit CommandGateControl(std::optional<CommandGateOwner> owner) : owner_(std::move(owner)) {}
  CommandGateControl(const CommandGateControl&) = delete;
  CommandGateControl& operator=(const CommandGateControl&) = delete;

  [[nodiscard]] const std::optional<CommandGateOwner>& durable_owner() const { return owner_; }

  // Sets the flag, then wakes every waiter of the cancel notifier.
  void request_cancel();
  [[nodiscard]] bool cancel_requested() const { return cancel_requested_.load(); }
  [[nodiscard]] sync::Notify& cancel_notifier() { return cancel_notify_; }
  [[nodiscard]] sync::Notify& settle_notifier() { return settle_notify_; }
  // Serialises the execution's own terminal steps with in-process recovery.
  [[nodiscard]] sync::AsyncMutex& execution_lock() { return execution_lock_; }

  [[nodiscard]] std::optional<std::string> failure() const;
  // Replaces the failure text and wakes the settle waiters.
  void record_failure(std::string text);
  // Keeps an earlier text; otherwise as record_failure.
  void record_first_failure(std::string text);

  [[nodiscard]] bool finished() const { return finished_.load(); }
  [[nodiscard]] bool owner_abandoned() const { return owner_abandoned_.load(); }
  // Retirement: the entry left the registry.
  void mark_finished();
  void mark_owner_abandoned() { owner_abandoned_.store(true); }
  // A retained gate taken over by recovery: neither abandoned nor failing.
  void clear_retention();

  // The tree's stop, stored once, with the settlement that proves the tree
  // empty and retires its ownership record (for in-process recovery, once
  // the execution is gone); "Command gate process ownership was already
  // published" for a second one.
  Result<void, std::string> publish_shutdown(CommandGateShutdown shutdown, CommandGateShutdown settle = {});
  // Runs the published stop; success when nothing was published.
  Result<void, std::string> shut_down_processes();
  // Runs the published settlement; success when nothing was published.
  Result<void, std::string> settle_processes();

 private:
  const std::optional<CommandGateOwner> owner_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> owner_abandoned_{false};
  sync::Notify cancel_notify_;
  sync::Notify settle_notify_;
  sync::AsyncMutex execution_lock_;
  mutable std::mutex failure_mutex_;
  std::optional<std::string> failure_;
  std::mutex shutdown_mutex_;
  CommandGateShutdown shutdown_;
  CommandGateShutdown settle_;
};

}  // namespace qz::orchestration
