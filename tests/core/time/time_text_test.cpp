/*
 * Checks the text forms of a time point in both directions, and the Unix times read from a clock.
 * One instant with nine significant fraction digits serves the formatting cases, so whatever a
 * form leaves out shows up as an exact difference when its text is parsed again. The parsing cases
 * compare several spellings with one UTC instant.
 */
#include "core/time/time_text.hpp"

#include <chrono>

namespace qz::time {
namespace {

using namespace std::chrono_literals;

// 2024-02-29T23:59:58.123456789Z, a leap day near midnight.
TimePoint leap_day_instant() {
  // The sum is in nanoseconds; the cast brings it to the unit TimePoint counts in, which the
  // constructor needs.
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::sys_days(std::chrono::year(2024) /
                                                                                          2 / 29)
                                                                           .time_since_epoch() +
                                                                       23h + 59min + 58s + 123456789ns));
}

// Each form writes the fixed shape and reads back to the instant it keeps.
TEST(TimeTextTest, FormsAndRoundTrips) {
  auto at = leap_day_instant();
  EXPECT_EQ(rfc3339(at), "2024-02-29T23:59:58Z");
  EXPECT_EQ(rfc3339(at, Fraction::kMillis), "2024-02-29T23:59:58.123Z");
  EXPECT_EQ(iso_millis(at), "2024-02-29T23:59:58.123Z");
  EXPECT_EQ(rfc3339(at, Fraction::kAuto, Offset::kNumericOffset), "2024-02-29T23:59:58.123456789+00:00");
  // kAuto writes nine, six, three or no fraction digits, the fewest that lose nothing: without the
  // last 789ns, six are enough.
  EXPECT_EQ(rfc3339(at - 789ns, Fraction::kAuto), "2024-02-29T23:59:58.123456Z");
  EXPECT_EQ(rfc3339(at - 456789ns, Fraction::kAuto), "2024-02-29T23:59:58.123Z");
  EXPECT_EQ(rfc3339(at - 123456789ns, Fraction::kAuto, Offset::kNumericOffset), "2024-02-29T23:59:58+00:00");
  EXPECT_EQ(sqlite_datetime(at), "2024-02-29 23:59:58");
  // An instant before 1970 rounds down to the earlier second, so -1 ms is second 59 plus .999, not
  // a negative fraction.
  EXPECT_EQ(rfc3339(from_unix_millis(-1), Fraction::kMillis), "1969-12-31T23:59:59.999Z");

  EXPECT_EQ(parse_rfc3339(rfc3339(at, Fraction::kAuto)), at);
  // Parsing cannot restore what the text left out: the millisecond form lost 456789ns, the
  // whole-second forms below all 123456789ns.
  EXPECT_EQ(parse_rfc3339(iso_millis(at)), at - 456789ns);
  EXPECT_EQ(parse_rfc3339(rfc3339(at)), at - 123456789ns);
  EXPECT_EQ(parse_sqlite_datetime(sqlite_datetime(at)), at - 123456789ns);
}

// Offsets move the instant the right way; malformed or impossible texts fail.
TEST(TimeTextTest, ParsingOffsetsAndRejects) {
  auto utc = parse_rfc3339("2024-03-01T00:30:00Z");
  ASSERT_TRUE(utc.has_value());
  EXPECT_EQ(parse_rfc3339("2024-03-01T02:30:00+02:00"), utc);
  // 19:00 plus 5:30 is 24:30, which carries past the leap day into 1 March.
  EXPECT_EQ(parse_rfc3339("2024-02-29T19:00:00-05:30"), utc);
  EXPECT_EQ(parse_rfc3339("2024-03-01t00:30:00z"), utc);
  EXPECT_EQ(parse_rfc3339("2024-03-01 00:30:00.0000000001Z"), utc);  // beyond nanoseconds is cut
  EXPECT_EQ(to_unix_seconds(*utc), 1709253000);

  for (std::string_view bad : {"", "2024-03-01", "2024-03-01T00:30:00", "2023-02-29T00:00:00Z",
                               "2024-13-01T00:00:00Z", "2024-03-01T24:00:00Z", "2024-03-01T00:30:00.Z",
                               "2024-03-01T00:30:00+2:00", "2024-03-01T00:30:00Zjunk", "2024-3-01T00:30:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_rfc3339(bad).has_value());
  }
  EXPECT_FALSE(parse_sqlite_datetime("2024-03-01T00:30:00").has_value());
  EXPECT_FALSE(parse_sqlite_datetime("2024-03-01 00:30:00Z").has_value());
}

// Code given a manual clock sees exactly the time it is told.
TEST(ClockTest, ManualClockDrivesUnixTimes) {
  // Starts on the last millisecond of a second, so the seconds are seen to be cut, not rounded,
  // and one more millisecond carries over.
  ManualClock clock(from_unix_millis(1'700'000'000'999));
  EXPECT_EQ(unix_seconds(clock), 1'700'000'000);
  EXPECT_EQ(unix_millis(clock), 1'700'000'000'999);
  clock.advance(1ms);
  EXPECT_EQ(unix_seconds(clock), 1'700'000'001);
  // No clock is passed here, so only a lower bound can be checked.
  EXPECT_GT(unix_seconds(), 1'700'000'000);
}

}  // namespace
}  // namespace qz::time
