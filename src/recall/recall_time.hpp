#pragma once
// The two ways recall writes a moment: the 14-digit stamp that makes ids
// unique ("20261219180009") and the reading form of logs and prompts
// ("2026-12-19 18:00:09 UTC", a fraction only when the time has one).

#include <string>

#include "core/time/clock.hpp"

namespace qz::recall {

[[nodiscard]] std::string utc_stamp(const time::Clock& clock);
[[nodiscard]] std::string utc_display_time(time::TimePoint at);

}  // namespace qz::recall
