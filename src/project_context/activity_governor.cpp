/*
 * Turns activity marks, pressure flags and load measurements into a yes-or-no answer on holding
 * back background work. Marks are kept as one last-seen instant per category, and build and test
 * starts and ends also move a running count. The watcher and work-sample recorders keep sliding
 * windows and write a mark of their own when a threshold is reached. should_defer_background_work
 * weighs all of this and counts its deferrals, which deferred_poll_interval turns into a longer
 * wait, so a caller asks them in that order.
 */
#include "project_context/activity_governor.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "core/unicode_case.hpp"

namespace qz::project_context {

namespace {

using namespace std::chrono_literals;

struct ActivityName {
  std::string_view raw;
  std::string_view category;
  int running_delta;
};

// Each category also appears as a raw name, so last_activity accepts "build" as well as
// "build_start". The bare names have a delta of 0: they refresh the mark without counting a run.
constexpr std::array<ActivityName, 19> kActivityNames{{
    {"build_start", "build", 1},
    {"build_end", "build", -1},
    {"test_start", "test", 1},
    {"test_end", "test", -1},
    {"prompt_dispatch", "prompt", 0},
    {"prompt_start", "prompt", 0},
    {"stream_chunk", "stream", 0},
    {"system_sleep", "sleep", 0},
    {"app_shutdown", "shutdown", 0},
    {"build", "build", 0},
    {"test", "test", 0},
    {"sleep", "sleep", 0},
    {"prompt", "prompt", 0},
    {"stream", "stream", 0},
    {"thermal", "thermal", 0},
    {"high_cpu", "high_cpu", 0},
    {"shutdown", "shutdown", 0},
    {"low_power", "low_power", 0},
    {"watcher_storm", "watcher_storm", 0},
}};

std::optional<ActivityName> known_activity(std::string_view name) {
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  // ASCII letters only, whatever the process locale says.
  const std::string lowered = to_ascii_lower(name);
  for (const auto& known : kActivityNames) {
    if (known.raw == lowered) return known;
  }
  return std::nullopt;
}

// How long a mark of the category holds background work back.
std::chrono::seconds hold_time(std::string_view category) {
  if (category == "sleep" || category == "thermal" || category == "shutdown" || category == "low_power") return 30s;
  return 5s;
}

}  // namespace

void ActivityGovernor::mark_activity(std::string_view name, Clock::time_point now) {
  const auto known = known_activity(name);
  if (!known) return;
  std::lock_guard lock(mutex_);
  // An end refreshes the mark too, so a finished build still holds work back for its 5 s.
  last_seen_.insert_or_assign(std::string(known->category), now);
  if (known->running_delta > 0) {
    auto& running = running_[std::string(known->category)];
    if (running < UINT32_MAX) ++running;
  } else if (known->running_delta < 0) {
    // An end without a recorded start creates no count.
    if (auto found = running_.find(known->category); found != running_.end() && found->second > 0) --found->second;
  }
}

// Unlike a "shutdown" mark, which lapses after 30 s, the flag holds until it is cleared.
void ActivityGovernor::set_shutdown(bool shutdown) {
  std::lock_guard lock(mutex_);
  shutdown_ = shutdown;
}

bool ActivityGovernor::is_shutdown() const {
  std::lock_guard lock(mutex_);
  return shutdown_;
}

std::optional<std::uint32_t> ActivityGovernor::active_count(std::string_view category) const {
  std::lock_guard lock(mutex_);
  // The category is looked up as given, without the name table. A count that fell back to 0 keeps
  // its entry and answers 0, not nothing.
  auto it = running_.find(category);
  if (it == running_.end()) return std::nullopt;
  return it->second;
}

std::optional<ActivityGovernor::Clock::time_point> ActivityGovernor::last_activity(std::string_view name) const {
  const auto known = known_activity(name);
  if (!known) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = last_seen_.find(known->category);
  if (it == last_seen_.end()) return std::nullopt;
  return it->second;
}

bool ActivityGovernor::should_defer_background_work(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  bool defer = shutdown_ || sleep_ || low_power_ || thermal_level_ >= 3;
  // A positive count defers however old its start mark is; only the matching ends bring it down.
  if (!defer) defer = std::any_of(running_.begin(), running_.end(), [](const auto& run) { return run.second > 0; });
  if (!defer) {
    defer = std::any_of(last_seen_.begin(), last_seen_.end(), [&](const auto& seen) {
      // A build mark 4.9 s old counts as 4 and still defers; at 5 s it no longer does. A mark
      // later than `now` has a negative or zero age and defers as well.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - seen.second);
      return age < hold_time(seen.first);
    });
  }
  if (!defer) {
    deferrals_ = 0;
    return false;
  }
  if (deferrals_ < UINT32_MAX) ++deferrals_;
  return true;
}

ActivityGovernor::Clock::duration ActivityGovernor::deferred_poll_interval(Clock::duration base) const {
  std::uint32_t deferrals = 0;
  {
    std::lock_guard lock(mutex_);
    deferrals = deferrals_;
  }
  if (deferrals == 0) return base;
  const Clock::duration cap = 30s;
  // With a base of 2 s, three deferrals give a factor of 8 and a wait of 16 s; a fourth would give
  // 32 s and is capped at 30 s.
  const auto factor = Clock::duration::rep{1} << std::min<std::uint32_t>(deferrals, 8);
  // base * factor saturates at the cap long before it could overflow.
  const Clock::duration stretched = base.count() > cap.count() / factor ? cap : std::min(base * factor, cap);
  // A base above the cap, such as 60 s, is returned unshortened.
  return std::max(base, stretched);
}

bool ActivityGovernor::record_watcher_events(std::uint32_t count, Clock::time_point now) {
  if (count == 0) return false;
  std::lock_guard lock(mutex_);
  // Old entries are dropped from the front until a recent one appears, so callers must pass
  // instants that do not go backwards. Forty events and then thirty half a second later make 70, a
  // storm; one more event 1.2 s after the first batch leaves 31, no storm.
  watcher_events_.insert(watcher_events_.end(), std::min<std::size_t>(count, kWatcherEventWindow), now);
  const auto since = now.time_since_epoch() >= 1s ? now - 1s : now;
  while (!watcher_events_.empty() && watcher_events_.front() < since) watcher_events_.pop_front();
  while (watcher_events_.size() > kWatcherEventWindow) watcher_events_.pop_front();
  if (watcher_events_.size() < kWatcherStormEvents) return false;
  last_seen_.insert_or_assign("watcher_storm", now);
  return true;
}

bool ActivityGovernor::record_work_sample(Clock::duration duration, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  work_samples_.emplace_back(now, duration);
  const auto since = now.time_since_epoch() >= 10s ? now - 10s : now;
  while (!work_samples_.empty() && work_samples_.front().first < since) work_samples_.pop_front();
  while (work_samples_.size() > kWorkSampleWindow) work_samples_.pop_front();
  Clock::duration total{0};
  for (const auto& [finished, spent] : work_samples_) {
    // The sum sticks at the maximum instead of overflowing on huge durations.
    total = Clock::duration::max() - total < spent ? Clock::duration::max() : total + spent;
  }
  // Exactly 5 s is not enough; three samples of 2 s are.
  if (total <= 5s) return false;
  last_seen_.insert_or_assign("high_cpu", now);
  return true;
}

void ActivityGovernor::set_system_sleep(bool asleep) {
  std::lock_guard lock(mutex_);
  sleep_ = asleep;
  if (asleep) {
    last_seen_.insert_or_assign("sleep", Clock::now());
  } else {
    // Without the erase, the mark would keep deferring for up to 30 s after waking.
    last_seen_.erase("sleep");
    deferrals_ = 0;
  }
}

void ActivityGovernor::set_low_power(bool low_power) {
  std::lock_guard lock(mutex_);
  // Switching on sets only the flag, which defers by itself; switching off also drops a mark left
  // by mark_activity.
  low_power_ = low_power;
  if (!low_power) {
    last_seen_.erase("low_power");
    deferrals_ = 0;
  }
}

void ActivityGovernor::set_thermal_level(std::uint8_t level) {
  std::lock_guard lock(mutex_);
  thermal_level_ = level;
  // This bound must stay the complement of the level 3 test in should_defer_background_work.
  if (level <= 2) {
    last_seen_.erase("thermal");
    deferrals_ = 0;
  }
}

ActivityGovernor::Pressure ActivityGovernor::pressure() const {
  std::lock_guard lock(mutex_);
  // One lock covers all four values, so they describe the same moment.
  return {sleep_, low_power_, thermal_level_, deferrals_};
}

}  // namespace qz::project_context
