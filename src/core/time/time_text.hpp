#pragma once
// The text forms of instants used across the system, all in UTC:
//
//   rfc3339(t)                           2024-05-01T13:45:12Z
//   rfc3339(t, kMillis)                  2024-05-01T13:45:12.345Z    (also "the millisecond ISO form")
//   rfc3339(t, kAuto, kNumericOffset)    2024-05-01T13:45:12.345678+00:00
//   sqlite_datetime(t)                   2024-05-01 13:45:12         (SQLite's datetime('now'))
//
// kAuto writes no fraction for whole seconds, else 3, 6 or 9 digits, the
// fewest that keep the value. Fractions are cut, never rounded up.

#include <optional>
#include <string>
#include <string_view>

#include "core/time/clock.hpp"

namespace qz::time {

enum class Fraction { kSeconds, kMillis, kAuto };
enum class Offset { kZ, kNumericOffset };

[[nodiscard]] std::string rfc3339(TimePoint at, Fraction fraction = Fraction::kSeconds, Offset offset = Offset::kZ);
[[nodiscard]] std::string iso_millis(TimePoint at);  // rfc3339(at, kMillis, kZ)
[[nodiscard]] std::string sqlite_datetime(TimePoint at);

// Parses RFC 3339: date, "T" (or "t" or a blank), time with an optional
// fraction of any length (kept to the nanosecond), then "Z", "z" or ±HH:MM.
// Returns nullopt for anything else, including impossible dates.
[[nodiscard]] std::optional<TimePoint> parse_rfc3339(std::string_view text);
// Parses "YYYY-MM-DD HH:MM:SS" as UTC.
[[nodiscard]] std::optional<TimePoint> parse_sqlite_datetime(std::string_view text);

}  // namespace qz::time
