#pragma once
// Time since boot, suspended time included (CLOCK_BOOTTIME): for intervals
// that must count the hours a laptop slept, which the steady clock skips.

#include <chrono>

namespace qz::time {

[[nodiscard]] std::chrono::nanoseconds since_boot();

}  // namespace qz::time
