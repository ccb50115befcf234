#pragma once
// The bounded queue (256 places) between a server's senders and its writer
// thread. Senders wait for room only until their own deadline, so a server
// that stops reading cannot hold a request, a cancel or a shutdown for
// longer than that; the writer takes messages off it blocking.
//
// Lock order: a leaf, held for one queue operation; nothing is awaited or
// written under it.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "core/json/value.hpp"
#include "core/sync/notify.hpp"

namespace qz::language_services {

inline constexpr std::size_t kOutgoingCapacity = 256;

enum class QueuePush : std::uint8_t { kQueued, kFull, kClosed };

class OutgoingQueue {
 public:
  // An item is a message, or (none) the writer's stop marker.
  using Item = std::optional<json::Value>;

  explicit OutgoingQueue(std::size_t capacity = kOutgoingCapacity) : capacity_(capacity) {}

  // Without waiting.
  QueuePush try_push(Item item);
  // Waits for room until `deadline`; kFull when it passed first.
  boost::asio::awaitable<QueuePush> push(json::Value message, std::chrono::steady_clock::time_point deadline);

  // Writer side, blocking: the next item, or none once the queue is closed.
  std::optional<Item> pop_blocking();
  // Writer side: waits until an item is there (true) or the queue is closed (false).
  bool wait_for_item();
  // The next item without waiting; none when there is none or the queue is closed.
  std::optional<Item> try_pop();
  [[nodiscard]] bool empty() const;
  // Later pushes answer kClosed; the writer's pop answers none.
  void close();
  [[nodiscard]] bool closed() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable items_ready_;
  std::deque<Item> items_;
  bool closed_ = false;
  sync::EventCount room_;
};

}  // namespace qz::language_services
