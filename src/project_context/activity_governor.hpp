#pragma once
// ActivityGovernor: decides whether the machine is too busy for the engine's
// background work. Builds and test runs, prompts and streaming, sleep, the
// exit, battery saving, thermal pressure, a storm of watcher events and the
// engine's own processor use each hold background work back for a while;
// each consecutive "defer" answer stretches the caller's next wait. One
// process-wide instance, inside the ContextManager.
//
// Lock order: one blocking mutex, a leaf held only inside these operations
// (no I/O, no other lock). Every instant is given by the caller.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qz::project_context {

class ActivityGovernor {
 public:
  using Clock = std::chrono::steady_clock;

  // Records the activity `name` (trimmed, lower-cased) at `now`: raw names
  // map to their category ("build_start" -> "build", "stream_chunk" ->
  // "stream", "app_shutdown" -> "shutdown", ...); "build_start"/"test_start"
  // count a run in progress up, "build_end"/"test_end" down. Unknown names
  // are ignored.
  void mark_activity(std::string_view name, Clock::time_point now);
  // With the shutdown flag set every check answers "defer".
  void set_shutdown(bool shutdown);

  // Pressure signals of the sleep and resource-pressure observers. Asleep
  // records the activity "sleep"; waking removes it, and relief of the
  // low-power or thermal signal (level 2 or below) removes "low_power" or
  // "thermal"; each relief also zeroes the deferral count.
  void set_system_sleep(bool asleep);
  void set_low_power(bool low_power);
  void set_thermal_level(std::uint8_t level);
  struct Pressure {
    bool sleep = false;
    bool low_power = false;
    std::uint8_t thermal_level = 0;
    std::uint32_t deferrals = 0;
  };
  [[nodiscard]] Pressure pressure() const;

  // May background work run now? Counts consecutive "defer" answers; a "run"
  // answer resets the count.
  [[nodiscard]] bool should_defer_background_work(Clock::time_point now);
  // `base` stretched by 2^min(deferrals, 8), capped at 30 s, never below base.
  [[nodiscard]] Clock::duration deferred_poll_interval(Clock::duration base) const;
  // Notes `count` watcher events (at most 256 per call); 64 or more within
  // the last second mark "watcher_storm" (true).
  bool record_watcher_events(std::uint32_t count, Clock::time_point now);
  // Notes one piece of background work; more than 5 s of it finished within
  // the last 10 s marks "high_cpu" (true).
  bool record_work_sample(Clock::duration duration, Clock::time_point now);

  [[nodiscard]] bool is_shutdown() const;
  // The builds or tests of `category` counted as running; nothing when no
  // start was ever counted.
  [[nodiscard]] std::optional<std::uint32_t> active_count(std::string_view category) const;
  // When the category of `name` was last marked.
  [[nodiscard]] std::optional<Clock::time_point> last_activity(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  bool sleep_ = false;
  bool low_power_ = false;
  std::uint8_t thermal_level_ = 0;
  bool shutdown_ = false;
  std::uint32_t deferrals_ = 0;
  std::map<std::string, Clock::time_point, std::less<>> last_seen_;
  std::map<std::string, std::uint32_t, std::less<>> running_;
  std::deque<Clock::time_point> watcher_events_;
  std::deque<std::pair<Clock::time_point, Clock::duration>> work_samples_;
};

inline constexpr std::size_t kWatcherEventWindow = 256;
inline constexpr std::size_t kWatcherStormEvents = 64;
inline constexpr std::size_t kWorkSampleWindow = 64;

}  // namespace qz::project_context
