#pragma once
// FifoMutex: an asynchronous lock granted strictly in arrival order, with a
// time limit on the wait.
//
//   std::optional<FifoMutex::Guard> held = co_await mutex.lock_for(10s);   // nullopt: timed out
//
// Release hands the lock straight to the oldest waiter, so no late arrival
// overtakes it. A guard owns a share of the lock's state: it may be moved to
// another thread (the blocking pool) and released there, and it stays valid
// when the mutex object itself has gone. A wait that is cancelled or runs out
// leaves the queue; when the lock reached it in that very moment, it is passed
// on to the next waiter.
//
// KeyedFifoLocks: one FifoMutex per text key, made on first use. The table's
// own lock is held only to find or make the key's lock, never across a wait.
// `lock_all` takes several keys in ascending key order (each once) and, when
// any wait runs out or is cancelled, releases the ones it already holds.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/notify.hpp"

namespace qz::sync {

class FifoMutex {
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::uint64_t next_ticket = 0;
    std::deque<std::uint64_t> waiting;       // tickets, oldest first
    std::optional<std::uint64_t> handed_to;  // the waiter the last release chose
    EventCount changed;
    void release();
  };

 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    // Releases early; later calls do nothing.
    void unlock();

   private:
    friend class FifoMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  FifoMutex() : state_(std::make_shared<State>()) {}
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  // Waits without a limit; throws operation_aborted when cancelled.
  boost::asio::awaitable<Guard> lock();
  // Nothing when `limit` passed before the lock was handed over.
  boost::asio::awaitable<std::optional<Guard>> lock_for(std::chrono::steady_clock::duration limit);
  [[nodiscard]] std::optional<Guard> try_lock();
  [[nodiscard]] bool is_locked() const;
  // Waiters queued now (not counting the holder).
  [[nodiscard]] std::size_t waiting() const;

 private:
  boost::asio::awaitable<std::optional<Guard>> wait(std::optional<std::chrono::steady_clock::duration> limit);
  std::shared_ptr<State> state_;
};

class KeyedFifoLocks {
 public:
  // The key's guard owns the key's lock, so forgetting keys is never needed
  // for safety; idle keys are dropped by `forget_idle`.
  using Guard = FifoMutex::Guard;

  boost::asio::awaitable<Guard> lock(std::string_view key);
  boost::asio::awaitable<std::optional<Guard>> lock_for(std::string_view key,
                                                        std::chrono::steady_clock::duration limit);
  // The key's lock when it is free now; nothing, without waiting, when not.
  [[nodiscard]] std::optional<Guard> try_lock(std::string_view key);
  // Every key once, ascending; `limit` bounds the whole acquisition. Nothing
  // (and nothing held) when it ran out.
  boost::asio::awaitable<std::optional<std::vector<Guard>>> lock_all(std::vector<std::string> keys,
                                                                     std::chrono::steady_clock::duration limit);
  // Drops the locks nobody holds or waits for.
  void forget_idle();

 private:
  std::shared_ptr<FifoMutex> entry(std::string_view key);
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FifoMutex>, std::less<>> table_;
};

}  // namespace qz::sync
