#pragma once
// A one-shot channel: one value from whoever answers (any thread) to the
// coroutine that waits for it, with a time limit on the wait. Dropping the
// sending end unanswered closes the channel; a value sent after the waiter
// gave up is ignored.
//
//   auto [sender, receiver] = make_one_shot_channel<Result<void, std::string>>();
//   ... hand `sender` to the answering side ...
//   OneShotOutcome<...> outcome = co_await receiver.receive(std::chrono::seconds(5));

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/sync/notify.hpp"

namespace qz::sync {

enum class OneShotWait { kAnswered, kClosed, kTimedOut };
// Whether a wait that runs out closes the channel (a late value is then
// ignored) or leaves it open for a later wait.
enum class OneShotOnTimeout { kClose, kKeepOpen };

template <class T>
struct OneShotOutcome {
  OneShotWait kind = OneShotWait::kTimedOut;
  std::optional<T> value = {};
};

template <class T>
class OneShotState {
 public:
  // Keeps the first value, or the first closing; later ones change nothing.
  void settle(std::optional<T> value) {
    {
      std::lock_guard lock(mutex_);
      if (value_ || closed_) return;
      if (value) {
        value_ = std::move(value);
      } else {
        closed_ = true;
      }
    }
    changed_.advance();
  }

  // Waits at most `limit` on the caller's executor. Once only, unless a wait
  // that ran out kept the channel open.
  // The answer resumes the waiter with one post to its executor.
  boost::asio::awaitable<OneShotOutcome<T>> receive(std::chrono::steady_clock::duration limit,
                                                    OneShotOnTimeout on_timeout = OneShotOnTimeout::kClose) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(mutex_);
        if (value_) co_return OneShotOutcome<T>{OneShotWait::kAnswered, std::move(value_)};
        if (closed_) co_return OneShotOutcome<T>{OneShotWait::kClosed};
        if (std::chrono::steady_clock::now() >= deadline) {
          if (on_timeout == OneShotOnTimeout::kClose) closed_ = true;  // a late value finds the channel closed
          co_return OneShotOutcome<T>{OneShotWait::kTimedOut};
        }
        seen = changed_.epoch();
      }
      co_await changed_.wait_past_until(seen, deadline);
    }
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  bool closed_ = false;
  sync::EventCount changed_;
};

// The sending end; move-only. Dropped unanswered, it closes the channel.
template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) = delete;
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() {
    if (state_) state_->settle(std::nullopt);
  }
  void send(T value) {
    if (state_) std::exchange(state_, nullptr)->settle(std::move(value));
  }

 private:
  std::shared_ptr<OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, std::shared_ptr<OneShotState<T>>> make_one_shot_channel() {
  auto state = std::make_shared<OneShotState<T>>();
  return {OneShotSender<T>(state), state};
}

}  // namespace qz::sync
