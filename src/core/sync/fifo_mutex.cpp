/*
 * Queues coroutines by ticket and passes the lock from holder to holder without freeing it in
 * between. A waiter puts its ticket in the queue and sleeps until release() names that ticket in
 * handed_to; it then clears the field and builds its guard. Every way out of the wait must either
 * take such a hand-over or remove the ticket, otherwise the lock would stay taken with no holder.
 * The keyed table adds one such lock per key and shares its ownership with the calls in progress.
 */
#include "core/sync/fifo_mutex.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <set>

namespace qz::sync {

// With tickets 0 and 1 waiting, the first release sets handed_to to 0 and leaves 1 queued; locked
// stays true, so try_lock() keeps failing. The release by ticket 0 then chooses 1, and the one
// after that finds the queue empty and frees the lock.
void FifoMutex::State::release() {
  {
    std::lock_guard lock(mutex);
    if (waiting.empty()) {
      locked = false;
      handed_to.reset();
    } else {
      // The lock stays taken: it belongs to the oldest waiter from now on.
      handed_to = waiting.front();
      waiting.pop_front();
    }
  }
  changed.advance();
}

FifoMutex::Guard& FifoMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void FifoMutex::Guard::unlock() {
  // The guard is emptied before the release, which makes a second unlock() or the destructor do
  // nothing.
  if (auto state = std::exchange(state_, nullptr)) state->release();
}

boost::asio::awaitable<FifoMutex::Guard> FifoMutex::lock() {
  // Without a limit the wait ends in a guard or an exception, so the result can be dereferenced.
  auto held = co_await wait(std::nullopt);
  co_return std::move(*held);
}

boost::asio::awaitable<std::optional<FifoMutex::Guard>> FifoMutex::lock_for(std::chrono::steady_clock::duration limit) {
  return wait(limit);
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

bool FifoMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

std::size_t FifoMutex::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

boost::asio::awaitable<std::optional<FifoMutex::Guard>> FifoMutex::wait(
    std::optional<std::chrono::steady_clock::duration> limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The frame holds its own share of the state, so the rest of the wait does not touch the mutex
  // object.
  std::shared_ptr<State> state = state_;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state->mutex);
    if (!state->locked && state->waiting.empty()) {
      state->locked = true;
      co_return Guard(state);
    }
    ticket = state->next_ticket++;
    state->waiting.push_back(ticket);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::steady_clock::duration::zero());
  auto executor = co_await boost::asio::this_coro::executor;
  // Leaving the queue: a lock handed over meanwhile is ours to pass on.
  auto leave = [&state, ticket]() -> bool {
    std::lock_guard lock(state->mutex);
    if (state->handed_to == ticket) return true;
    std::erase(state->waiting, ticket);
    return false;
  };
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(state->mutex);
      if (state->handed_to == ticket) {
        state->handed_to.reset();
        co_return Guard(state);
      }
      seen = state->changed.epoch();
    }
    if (limit && std::chrono::steady_clock::now() >= deadline) {
      // The hand-over may have come after the check above; the lock is then accepted although the
      // time is up. With a limit of zero, a waiter that was not chosen leaves the queue here on
      // its first pass.
      if (leave()) {
        std::lock_guard lock(state->mutex);
        state->handed_to.reset();
        co_return Guard(state);
      }
      co_return std::nullopt;
    }
    try {
      if (limit) {
        boost::asio::steady_timer timer(executor, deadline);
        auto changed = state->changed.wait_past(seen);
        auto expired = timer.async_wait(boost::asio::use_awaitable);
        // Whichever wait ends first cancels the other. The result is not examined: the next pass
        // decides from handed_to and the clock.
        auto first_of = std::move(changed) || std::move(expired);
        co_await std::move(first_of);
      } else {
        co_await state->changed.wait_past(seen);
      }
    } catch (...) {
      // A cancelled waiter that was already chosen owns the lock, so it clears the hand-over and
      // releases to the next ticket. The inner scope ends first because release() locks the same
      // mutex.
      if (leave()) {
        {
          std::lock_guard lock(state->mutex);
          state->handed_to.reset();
        }
        state->release();
      }
      throw;
    }
  }
}

std::shared_ptr<FifoMutex> KeyedFifoLocks::entry(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = table_.find(key);
  if (found == table_.end()) found = table_.emplace(std::string(key), std::make_shared<FifoMutex>()).first;
  return found->second;
}

boost::asio::awaitable<KeyedFifoLocks::Guard> KeyedFifoLocks::lock(std::string_view key) {
  std::shared_ptr<FifoMutex> mutex = entry(key);
  co_return co_await mutex->lock();
}

boost::asio::awaitable<std::optional<KeyedFifoLocks::Guard>> KeyedFifoLocks::lock_for(
    std::string_view key, std::chrono::steady_clock::duration limit) {
  std::shared_ptr<FifoMutex> mutex = entry(key);
  co_return co_await mutex->lock_for(limit);
}

std::optional<KeyedFifoLocks::Guard> KeyedFifoLocks::try_lock(std::string_view key) { return entry(key)->try_lock(); }

boost::asio::awaitable<std::optional<std::vector<KeyedFifoLocks::Guard>>> KeyedFifoLocks::lock_all(
    std::vector<std::string> keys, std::chrono::steady_clock::duration limit) {
  // One common order keeps two calls with overlapping keys from each holding a key the other
  // wants; removing duplicates keeps a call from waiting for itself.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Guards already taken are released by the vector's destruction on a
  // time-out or when a wait is cancelled.
  std::vector<Guard> held;
  held.reserve(keys.size());
  for (const std::string& key : keys) {
    // All keys share one deadline: with a limit of 10 s, a first key that took 4 s leaves 6 s for
    // the second.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    std::shared_ptr<FifoMutex> mutex = entry(key);
    auto guard = co_await mutex->lock_for(left);
    if (!guard) co_return std::nullopt;
    held.push_back(std::move(*guard));
  }
  co_return held;
}

void KeyedFifoLocks::forget_idle() {
  std::lock_guard lock(mutex_);
  // A use count of 1 means that no call is using the entry, and none can fetch it while the table
  // is locked. The count alone is not enough, because a guard shares the lock's inner state and
  // not the FifoMutex; dropping a held key would let the next caller lock a fresh one.
  std::erase_if(table_, [](const auto& entry) {
    return entry.second.use_count() == 1 && !entry.second->is_locked() && entry.second->waiting() == 0;
  });
}

}  // namespace qz::sync
