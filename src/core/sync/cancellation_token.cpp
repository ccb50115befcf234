/*
 * Spreads a stop request down a tree of shared states. Cancelling sets a state's flag, wakes its
 * waiters and then does the same for its children; the links to children are weak, so a parent
 * keeps none of them alive.
 */
#include "core/sync/cancellation_token.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "core/sync/notify.hpp"

namespace qz::sync {

struct CancellationToken::State {
  std::atomic<bool> cancelled{false};
  EventCount changed;
  std::mutex mutex;
  std::vector<std::weak_ptr<State>> children;
};

namespace {

void cancel_token_state(const std::shared_ptr<CancellationToken::State>& state) {
  std::vector<std::weak_ptr<CancellationToken::State>> children;
  {
    std::lock_guard lock(state->mutex);
    // Only the first call gets past this line, and it visits the children after this lock is
    // dropped.
    if (state->cancelled.exchange(true)) return;
    children = std::move(state->children);
  }
  state->changed.advance();
  for (auto& weak_child : children) {
    if (auto child = weak_child.lock()) cancel_token_state(child);
  }
}

}  // namespace

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { cancel_token_state(state_); }

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  auto state = state_;  // the frame keeps the state alive, not `this`
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(state->mutex);
      if (state->cancelled.load()) co_return;
      // Read under the lock that cancelling takes to set the flag, so a later cancel advances the
      // count past this value.
      seen = state->changed.epoch();
    }
    co_await state->changed.wait_past(seen);
  }
}

CancellationToken CancellationToken::child_token() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mutex);
    // Checked under the parent's lock: a child is either listed before cancelling takes the list,
    // or created already cancelled below.
    if (!state_->cancelled.load()) {
      std::erase_if(state_->children, [](const std::weak_ptr<State>& weak) { return weak.expired(); });
      state_->children.push_back(child);
      return CancellationToken(child);
    }
  }
  child->cancelled.store(true);
  return CancellationToken(child);
}

}  // namespace qz::sync
