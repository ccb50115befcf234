/*
 * Supplies the real clock and converts between time points and Unix counts. The functions taking a
 * Clock read it once and hand the result to the to_unix conversions, so real and manual clocks
 * round alike.
 */
#include "core/time/clock.hpp"

namespace qz::time {

namespace {

class SystemClockImpl final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const Clock& system_clock() {
  // Never deleted, so the reference stays valid even in static destructors at exit.
  static const auto* clock = new SystemClockImpl();
  return *clock;
}

std::int64_t to_unix_seconds(TimePoint at) {
  // floor, since a duration_cast rounds toward zero: half a second before the epoch gives -1, not
  // 0.
  return std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
}

std::int64_t to_unix_millis(TimePoint at) {
  return std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

TimePoint from_unix_seconds(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

TimePoint from_unix_millis(std::int64_t millis) { return TimePoint(std::chrono::milliseconds(millis)); }

std::int64_t unix_seconds(const Clock& clock) { return to_unix_seconds(clock.now()); }

std::int64_t unix_millis(const Clock& clock) { return to_unix_millis(clock.now()); }

}  // namespace qz::time
