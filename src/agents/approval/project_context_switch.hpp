#pragma once
// The settings' Project Context switch ("projectContext"."enabled"), read at
// most about once a second however many internal tool calls arrive. A
// settings file that cannot be loaded reads as off. The process has one
// cache (`shared_project_context_switch`), emptied when the settings change.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qz::approval_server {

class ProjectContextSwitch {
 public:
  using Clock = std::chrono::steady_clock;
  // `load` reads the switch from the settings (blocking); `now` is the clock.
  ProjectContextSwitch(std::function<std::optional<bool>()> load, std::function<Clock::time_point()> now);
  // With the application's settings and the steady clock.
  ProjectContextSwitch();

  // Blocking: call on the blocking pool. The cached value while it is less
  // than one whole second old, else a fresh read.
  bool read();
  // Forgets the cached value: the next read loads the settings.
  void reset();

 private:
  std::function<std::optional<bool>()> load_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<std::pair<Clock::time_point, bool>> cached_;
};

// The process-wide switch every approval path reads.
[[nodiscard]] const std::shared_ptr<ProjectContextSwitch>& shared_project_context_switch();

}  // namespace qz::approval_server
