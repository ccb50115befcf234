#pragma once
// Watch<T>: one latest value; receivers wait for it to change.
//
//   Watch<Status> status(Status::kIdle);
//   auto rx = status.subscribe();
//   while (co_await rx.changed()) use(rx.get());
//
// Receivers see the latest value, not every value: several sends between two
// looks count as one change. Destroying the Watch closes it: changed()
// then completes with false. Callable from any thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/sync/notify.hpp"

namespace qz::sync {

template <class T>
class Watch {
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    EventCount changed;
  };

 public:
  class Receiver {
   public:
    // The current value; marks it as seen.
    [[nodiscard]] T get() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }
    [[nodiscard]] bool has_changed() const {
      std::lock_guard lock(state_->mutex);
      return state_->version != seen_;
    }
    // Whether the Watch is gone (no value will follow).
    [[nodiscard]] bool closed() const {
      std::lock_guard lock(state_->mutex);
      return state_->closed;
    }
    // Completes with true when a value newer than the last seen one exists
    // (marking it seen), or with false once the Watch is gone. Throws
    // operation_aborted when the waiting coroutine is cancelled.
    boost::asio::awaitable<bool> changed();

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> state, std::uint64_t seen) : state_(std::move(state)), seen_(seen) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_;
  };

  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  ~Watch() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed.advance();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  void send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->changed.advance();
  }

  // Changes the value in place; receivers are woken only when `modify` returns true.
  void send_if_modified(const std::function<bool(T&)>& modify) {
    {
      std::lock_guard lock(state_->mutex);
      if (!modify(state_->value)) return;
      ++state_->version;
    }
    state_->changed.advance();
  }

  [[nodiscard]] T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A receiver that has seen the current value.
  [[nodiscard]] Receiver subscribe() const {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, state_->version);
  }

 private:
  std::shared_ptr<State> state_;
};

template <class T>
boost::asio::awaitable<bool> Watch<T>::Receiver::changed() {
  auto state = state_;
  for (;;) {
    std::uint64_t epoch = 0;
    {
      std::lock_guard lock(state->mutex);
      if (state->version != seen_) {
        seen_ = state->version;
        co_return true;
      }
      if (state->closed) co_return false;
      epoch = state->changed.epoch();
    }
    co_await state->changed.wait_past(epoch);
  }
}

}  // namespace qz::sync
