#include "agents/claude_code/session/recovery_signal.hpp"

namespace qz::agents {

void mark_startup_session_recovery_complete(AppState& state) {
  // The flag is set before the wake-up: a task that starts waiting later
  // reads the flag instead of a kept notification.
  if (!state.startup_recovery_done->exchange(true)) state.startup_recovery_notify->notify_waiters();
}

boost::asio::awaitable<void> wait_for_startup_session_recovery(AppState& state) {
  for (;;) {
    // Subscribed before the flag is read: a wake-up given between the read
    // and the wait still ends this wait.
    auto subscription = state.startup_recovery_notify->subscribe();
    if (state.startup_recovery_done->load()) co_return;
    co_await subscription.notified();
  }
}

}  // namespace qz::agents
