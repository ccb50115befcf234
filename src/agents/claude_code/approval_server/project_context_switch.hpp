#pragma once
// The settings' Project Context switch ("projectContext"."enabled"), read at
// most about once a second however many internal tool calls arrive. A
// settings file that cannot be loaded reads as off.

#include <chrono>
#include <functional>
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

 private:
  std::function<std::optional<bool>()> load_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<std::pair<Clock::time_point, bool>> cached_;
};

}  // namespace qz::approval_server
