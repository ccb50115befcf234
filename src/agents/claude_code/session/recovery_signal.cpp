#include "agents/claude_code/session/recovery_signal.hpp"

namespace qz::agents {

void mark_startup_session_recovery_complete(StartupRecovery& recovery) {
  // The flag is set before the wake-up: a task that starts waiting later
  // reads the flag instead of a kept notification.
  if (!recovery.done.exchange(true)) recovery.notify.notify_waiters();
}

boost::asio::awaitable<void> wait_for_startup_session_recovery(StartupRecovery& recovery) {
  for (;;) {
    // Subscribed before the flag is read: a wake-up given between the read
    // and the wait still ends this wait.
    auto subscription = recovery.notify.subscribe();
    if (recovery.done.load()) co_return;
    co_await subscription.notified();
  }
}

}  // namespace qz::agents
