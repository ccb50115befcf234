/*
 * Joins the seconds and nanoseconds of the system's boot-time clock into one duration.
 */
#include "core/time/boot_clock.hpp"

#include <time.h>

namespace qz::time {

std::chrono::nanoseconds since_boot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace qz::time
