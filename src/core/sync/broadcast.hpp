#pragma once
// Broadcast<T>: every receiver gets every value sent after it subscribed,
// through a bounded buffer. A receiver that falls more than `capacity` values
// behind loses the oldest ones and is told how many it missed (Lagged), then
// goes on from the oldest value still buffered. After the Broadcast is closed
// (or destroyed) receivers drain what is buffered and then get Closed.
// Callable from any thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

#include "core/sync/notify.hpp"

namespace qz::sync {

struct Lagged {
  std::uint64_t missed = 0;
  bool operator==(const Lagged&) const = default;
};
struct Closed {
  bool operator==(const Closed&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};

template <class T>
class Broadcast {
  struct State {
    std::mutex mutex;
    std::size_t capacity = 1;
    std::deque<T> buffer;
    std::uint64_t head_seq = 0;  // sequence number of buffer.front()
    std::uint64_t next_seq = 0;  // sequence number of the next send
    std::size_t receivers = 0;
    bool closed = false;
    EventCount changed;
  };

 public:
  using RecvResult = std::variant<T, Lagged, Closed>;
  using TryRecvResult = std::variant<T, Lagged, Closed, Empty>;

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }

    // The next value, Lagged, Closed, or Empty when nothing is waiting.
    [[nodiscard]] TryRecvResult try_recv() {
      std::lock_guard lock(state_->mutex);
      return poll_locked();
    }
    // Waits for the next value, Lagged or Closed. Throws operation_aborted
    // when the waiting coroutine is cancelled.
    boost::asio::awaitable<RecvResult> recv();

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> state, std::uint64_t next) : state_(std::move(state)), next_(next) {}

    TryRecvResult poll_locked() {
      State& state = *state_;
      if (next_ < state.head_seq) {
        auto missed = state.head_seq - next_;
        next_ = state.head_seq;
        return TryRecvResult(std::in_place_type<Lagged>, Lagged{missed});
      }
      if (next_ < state.next_seq) {
        return TryRecvResult(std::in_place_index<0>, state.buffer[static_cast<std::size_t>(next_++ - state.head_seq)]);
      }
      if (state.closed) return TryRecvResult(std::in_place_type<Closed>);
      return TryRecvResult(std::in_place_type<Empty>);
    }

    std::shared_ptr<State> state_;
    std::uint64_t next_;
  };

  // `capacity` of at least 1 values are kept for slow receivers.
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>()) {
    state_->capacity = capacity == 0 ? 1 : capacity;
  }
  ~Broadcast() { close(); }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  // Returns how many receivers the value reached; with none it is dropped.
  std::size_t send(T value) {
    std::size_t reached = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->receivers == 0) return 0;
      reached = state_->receivers;
      state_->buffer.push_back(std::move(value));
      ++state_->next_seq;
      if (state_->buffer.size() > state_->capacity) {
        state_->buffer.pop_front();
        ++state_->head_seq;
      }
    }
    state_->changed.advance();
    return reached;
  }

  void close() {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
    }
    state_->changed.advance();
  }

  // A receiver of the values sent from now on.
  [[nodiscard]] Receiver subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return Receiver(state_, state_->next_seq);
  }

  [[nodiscard]] std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  std::shared_ptr<State> state_;
};

template <class T>
boost::asio::awaitable<typename Broadcast<T>::RecvResult> Broadcast<T>::Receiver::recv() {
  auto state = state_;
  for (;;) {
    std::uint64_t epoch = 0;
    {
      std::lock_guard lock(state->mutex);
      auto result = poll_locked();
      if (auto* value = std::get_if<T>(&result)) co_return RecvResult(std::in_place_index<0>, std::move(*value));
      if (auto* lagged = std::get_if<Lagged>(&result)) co_return RecvResult(std::in_place_type<Lagged>, *lagged);
      if (std::holds_alternative<Closed>(result)) co_return RecvResult(std::in_place_type<Closed>);
      epoch = state->changed.epoch();
    }
    co_await state->changed.wait_past(epoch);
  }
}

}  // namespace qz::sync
