/*
 * Passes items from senders to a consumer through a deque under one mutex, with two separate
 * wake-ups. The condition variable tells a blocked thread that an item arrived or the queue
 * closed; the event count tells suspended pushes that a place came free or the queue closed.
 * Closing discards what is still queued, so pops answer none from then on.
 */
#include "language_services/outgoing_queue.hpp"

namespace qz::language_services {

QueuePush OutgoingQueue::try_push(Item item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return QueuePush::kClosed;
    if (items_.size() >= capacity_) return QueuePush::kFull;
    items_.push_back(std::move(item));
  }
  items_ready_.notify_one();
  return QueuePush::kQueued;
}

boost::asio::awaitable<QueuePush> OutgoingQueue::push(json::Value message,
                                                      std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return QueuePush::kClosed;
      if (items_.size() < capacity_) {
        items_.push_back(std::move(message));
        items_ready_.notify_one();
        co_return QueuePush::kQueued;
      }
      if (std::chrono::steady_clock::now() >= deadline) co_return QueuePush::kFull;
      // Read under the lock that found the queue full: a pop or close after the unlock advances
      // the count past this value, so the wait below cannot miss it.
      seen = room_.epoch();
    }
    co_await room_.wait_past_until(seen, deadline);
  }
}

std::optional<OutgoingQueue::Item> OutgoingQueue::pop_blocking() {
  std::optional<Item> item;
  {
    std::unique_lock lock(mutex_);
    items_ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;
    item = std::move(items_.front());
    items_.pop_front();
  }
  room_.advance();
  return item;
}

// Leaves the item in place, so a close in between can still make the following try_pop answer
// none.
bool OutgoingQueue::wait_for_item() {
  std::unique_lock lock(mutex_);
  items_ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
  return !closed_;
}

std::optional<OutgoingQueue::Item> OutgoingQueue::try_pop() {
  std::optional<Item> item;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.empty()) return std::nullopt;
    item = std::move(items_.front());
    items_.pop_front();
  }
  room_.advance();
  return item;
}

bool OutgoingQueue::empty() const {
  std::lock_guard lock(mutex_);
  return items_.empty();
}

void OutgoingQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
  }
  items_ready_.notify_all();
  room_.advance();
}

bool OutgoingQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace qz::language_services
