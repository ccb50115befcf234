/*
 * Builds Notify and EventCount on a shared WaitCore, whose mutex guards the waiter list, the
 * permit and the epoch. A wait hands wait_on a ready check, which runs under that mutex, and the
 * coroutine parks only if the check returns false. Wakers update the permit or epoch under the
 * same mutex, so a wake-up meets either the check or a parked waiter and cannot fall between them.
 */
#include "core/sync/notify.hpp"

#include <boost/asio/error.hpp>

#include "core/sync/sync_internal.hpp"

namespace qz::sync {

namespace {

bool notify_consume_permit(detail::WaitCore& core, std::uint64_t /*unused*/) {
  // Reading also clears the permit, so one stored wake-up lets exactly one wait through.
  return std::exchange(core.permit, false);
}

// Subscriptions count notify_waiters() calls in the core's epoch.
bool notify_subscription_ready(detail::WaitCore& core, std::uint64_t seen) {
  // The epoch is tested first: with seen 3 and epoch 4 the wait ends and a stored permit stays for
  // another waiter.
  return core.epoch != seen || std::exchange(core.permit, false);
}

bool event_count_moved(detail::WaitCore& core, std::uint64_t seen) { return core.epoch != seen; }

// Each completion is posted under the core's lock (see complete_waiter).
void abort_all_waiters(detail::WaitCore& core) {
  std::lock_guard lock(core.mutex);
  for (auto& waiter : detail::take_all_waiters(core)) {
    detail::complete_waiter(std::move(waiter), boost::asio::error::operation_aborted);
  }
}

// The caller must already hold core.mutex, unlike with abort_all_waiters, which locks it itself.
void wake_all_waiters(detail::WaitCore& core) {
  for (auto& waiter : detail::take_all_waiters(core)) detail::complete_waiter(std::move(waiter), {});
}

}  // namespace

Notify::Notify() : core_(std::make_shared<detail::WaitCore>()) {}

Notify::~Notify() { abort_all_waiters(*core_); }

void Notify::notify_one() {
  std::unique_lock lock(core_->mutex);
  if (core_->waiters.empty()) {
    // A flag, not a count: three calls with nobody waiting store one wake-up.
    core_->permit = true;
    return;
  }
  // Waiters are parked at the back, so the longest waiting one goes first.
  detail::Waiter waiter = std::move(core_->waiters.front());
  core_->waiters.pop_front();
  detail::complete_waiter(std::move(waiter), {});
}

void Notify::notify_waiters() {
  std::lock_guard lock(core_->mutex);
  // Reaches subscriptions not yet awaited, which are not in the waiter list.
  ++core_->epoch;
  wake_all_waiters(*core_);
}

boost::asio::awaitable<void> Notify::notified() { return detail::wait_on(core_, notify_consume_permit, 0); }

Notify::Subscription Notify::subscribe() {
  std::lock_guard lock(core_->mutex);
  return Subscription(core_, core_->epoch);
}

boost::asio::awaitable<void> Notify::Subscription::notified() {
  return detail::wait_on(core_, notify_subscription_ready, seen_);
}

EventCount::EventCount() : core_(std::make_shared<detail::WaitCore>()) {}

EventCount::~EventCount() { abort_all_waiters(*core_); }

std::uint64_t EventCount::epoch() const {
  std::lock_guard lock(core_->mutex);
  return core_->epoch;
}

void EventCount::advance() {
  std::lock_guard lock(core_->mutex);
  ++core_->epoch;
  wake_all_waiters(*core_);
}

boost::asio::awaitable<void> EventCount::wait_past(std::uint64_t seen) {
  return detail::wait_on(core_, event_count_moved, seen);
}

boost::asio::awaitable<void> EventCount::wait_past_until(std::uint64_t seen,
                                                         std::chrono::steady_clock::time_point deadline) {
  return detail::wait_on_until(core_, event_count_moved, seen, deadline);
}

}  // namespace qz::sync
