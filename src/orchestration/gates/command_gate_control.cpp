/*
 * Keeps one gate's cancellation, failure and retirement state, and the process callbacks that are
 * published once. State is changed before waiters are woken, so a woken waiter finds the new
 * value.
 */
#include "orchestration/gates/command_gate_control.hpp"

namespace qz::orchestration {

void CommandGateControl::request_cancel() {
  cancel_requested_.store(true);
  cancel_notify_.notify_waiters();
}

std::optional<std::string> CommandGateControl::failure() const {
  std::lock_guard lock(failure_mutex_);
  return failure_;
}

void CommandGateControl::record_failure(std::string text) {
  {
    // The inner scope drops the lock before the wake-up, so a woken waiter can read the text
    // without contending for it.
    std::lock_guard lock(failure_mutex_);
    failure_ = std::move(text);
  }
  settle_notify_.notify_waiters();
}

void CommandGateControl::record_first_failure(std::string text) {
  {
    std::lock_guard lock(failure_mutex_);
    // A kept earlier text changes nothing, so nobody is woken.
    if (failure_) return;
    failure_ = std::move(text);
  }
  settle_notify_.notify_waiters();
}

void CommandGateControl::mark_finished() {
  finished_.store(true);
  settle_notify_.notify_waiters();
}

void CommandGateControl::clear_retention() {
  owner_abandoned_.store(false);
  std::lock_guard lock(failure_mutex_);
  failure_.reset();
}

Result<void, std::string> CommandGateControl::publish_shutdown(CommandGateShutdown shutdown,
                                                               CommandGateShutdown settle) {
  std::lock_guard lock(shutdown_mutex_);
  if (shutdown_) return fail(std::string("Command gate process ownership was already published"));
  shutdown_ = std::move(shutdown);
  settle_ = std::move(settle);
  return {};
}

Result<void, std::string> CommandGateControl::settle_processes() {
  std::lock_guard lock(shutdown_mutex_);
  // The callback runs with the mutex held: stop and settlement cannot overlap, and a callback must
  // not call back into these methods.
  if (!settle_) return {};
  return settle_();
}

Result<void, std::string> CommandGateControl::shut_down_processes() {
  std::lock_guard lock(shutdown_mutex_);
  if (!shutdown_) return {};
  return shutdown_();
}

}  // namespace qz::orchestration
