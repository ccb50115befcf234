#pragma once
// Wall-clock time behind a small interface, so that code reading "now" can be
// handed a fixed clock in tests.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qz::time {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
};

// The real clock (a process-wide instance; never destroyed).
const Clock& system_clock();

// A clock that stands still until told otherwise. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : nanos_(to_nanos(start)) {}
  [[nodiscard]] TimePoint now() const override {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(nanos_.load())));
  }
  void set(TimePoint at) { nanos_.store(to_nanos(at)); }
  void advance(std::chrono::nanoseconds by) { nanos_.fetch_add(by.count()); }

 private:
  static std::int64_t to_nanos(TimePoint at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  }
  std::atomic<std::int64_t> nanos_;
};

// Whole seconds / milliseconds since the Unix epoch (rounded down).
[[nodiscard]] std::int64_t unix_seconds(const Clock& clock = system_clock());
[[nodiscard]] std::int64_t unix_millis(const Clock& clock = system_clock());
[[nodiscard]] std::int64_t to_unix_seconds(TimePoint at);
[[nodiscard]] std::int64_t to_unix_millis(TimePoint at);
[[nodiscard]] TimePoint from_unix_seconds(std::int64_t seconds);
[[nodiscard]] TimePoint from_unix_millis(std::int64_t millis);

}  // namespace qz::time
