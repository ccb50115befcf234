#pragma once
// StartupRecovery: the one-shot start-up signal "the interface has recovered
// the previous run's sessions". The ready command sets it once; the start-up
// worktree collection waits for it and the disk clean-up refuses to run
// before it (agents/claude_code/session/recovery_signal.hpp sets and awaits
// it). Held by AppState and handed out by its type, so a reader that needs
// only the signal takes it alone.
//
// The flag never turns false again. It is set before the waiters are woken:
// a task that starts waiting later reads the flag instead of a kept
// notification. Callable from any thread; takes no lock.

#include <atomic>

#include "core/sync/notify.hpp"

namespace qz::agents {

struct StartupRecovery {
  std::atomic<bool> done{false};
  // Woken once, when the flag is first set.
  sync::Notify notify;
};

}  // namespace qz::agents
