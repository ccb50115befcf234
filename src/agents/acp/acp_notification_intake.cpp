/*
 * Hands notifications from the reader to a single drain and lets a waiter follow the drain's
 * progress through two running counts.
 */
#include "agents/acp/acp_notification_intake.hpp"

#include <utility>

namespace qz::agents::acp {

bool AcpNotificationIntake::push(std::string method, json::Value params) {
  auto queue = queue_.lock();
  queue->queued.push_back(AcpNotification{std::move(method), std::move(params)});
  ++queue->received;
  return !std::exchange(queue->draining, true);
}

std::deque<AcpNotification> AcpNotificationIntake::next_batch(std::size_t handled) {
  std::deque<AcpNotification> batch;
  {
    auto queue = queue_.lock();
    queue->handled += handled;
    batch.swap(queue->queued);
    // Cleared under the same lock that saw the queue empty, so a push is either in this batch or
    // starts a new drain.
    if (batch.empty()) queue->draining = false;
  }
  if (handled != 0) handled_moved_.advance();
  return batch;
}

boost::asio::awaitable<void> AcpNotificationIntake::caught_up() {
  // With 5 received and 3 handled the wait ends at 5; later pushes do not extend it.
  const std::uint64_t target = queue_.lock()->received;
  for (;;) {
    std::uint64_t seen = 0;
    bool done = false;
    {
      auto queue = queue_.lock();
      done = queue->handled >= target;
      // Read together with the count, so an advance made after this check still wakes the wait.
      seen = handled_moved_.epoch();
    }
    if (done) co_return;
    co_await handled_moved_.wait_past(seen);
  }
}

}  // namespace qz::agents::acp
