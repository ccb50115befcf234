#pragma once
// An unbounded queue from any number of threads to one waiting coroutine
// (a dev server's output chunks, the probes' answered ports).

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <optional>

#include "core/sync/guarded.hpp"
#include "core/sync/notify.hpp"

namespace qz::preview {

template <class T>
class AsyncQueue {
 public:
  void push(T item) {
    items_.lock()->push_back(std::move(item));
    ready_.notify_one();
  }
  [[nodiscard]] std::optional<T> try_pop() {
    auto items = items_.lock();
    if (items->empty()) return std::nullopt;
    T item = std::move(items->front());
    items->pop_front();
    return item;
  }
  // The next item; throws operation_aborted when the waiter is cancelled.
  boost::asio::awaitable<T> pop() {
    while (true) {
      if (auto item = try_pop()) co_return std::move(*item);
      co_await ready_.notified();
    }
  }

 private:
  sync::Guarded<std::deque<T>> items_;
  sync::Notify ready_;
};

}  // namespace qz::preview
