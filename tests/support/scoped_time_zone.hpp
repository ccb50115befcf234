#pragma once
// ScopedTimeZone: the process's local time zone set to a POSIX TZ text for
// the scope ("QZT-3" is three hours east of UTC, "QZT+5" five hours west),
// and the earlier one back at scope exit.

#include <ctime>
#include <optional>

#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    env_.emplace("TZ", zone);
    ::tzset();
  }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace qz::testing
