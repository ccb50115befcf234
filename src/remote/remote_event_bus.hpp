#pragma once
// RemoteEventBus: the in-process bus through which features publish events
// for Quillarbor Remote, held by AppState. Its enabled flag is false at start;
// the setup hook copies the settings' remote switch into it once, and
// `set_remote_enabled` changes it later. Callable from any thread.

#include <atomic>

namespace qz::remote {

class RemoteEventBus {
 public:
  [[nodiscard]] bool is_enabled() const { return enabled_.load(std::memory_order_acquire); }
  // Stores `enabled` and returns the value it replaced.
  bool swap_enabled(bool enabled) { return enabled_.exchange(enabled, std::memory_order_acq_rel); }

 private:
  std::atomic<bool> enabled_{false};
};

}  // namespace qz::remote
