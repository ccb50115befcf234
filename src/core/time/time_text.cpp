/*
 * Turns instants into RFC 3339 and SQLite text and back. Writing splits the instant with to_civil,
 * prints date and clock, then lets rfc3339 add fraction and zone. Reading shares
 * parse_date_time_prefix, whose helpers move one position forward, so each step starts where the
 * last one ended. A failed step ends the whole parse with nullopt, so a position left midway needs
 * no undoing.
 */
#include "core/time/time_text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

namespace qz::time {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// An instant split into its UTC date and the time since that day's midnight, which to_civil keeps
// from zero up to just under 24 hours.
struct CivilTime {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<nanoseconds> clock;
};

CivilTime to_civil(TimePoint at) {
  auto since_epoch = std::chrono::duration_cast<nanoseconds>(at.time_since_epoch());
  // floor keeps the time of day non-negative before 1970: one second before the epoch is day -1 at
  // 23:59:59, where rounding toward zero would give day 0 and a negative clock.
  auto day = std::chrono::floor<days>(since_epoch);
  return {std::chrono::year_month_day(std::chrono::sys_days(day)),
          std::chrono::hh_mm_ss<nanoseconds>(since_epoch - day)};
}

// Appends `value` as exactly `width` decimal digits, zero-padded; the value
// must fit.
void append_digits(std::string& text, std::uint64_t value, std::size_t width) {
  const std::size_t end = text.size() + width;
  text.resize(end);
  // Fills from the right: 7 at width 2 writes '7', then '0' before it. Digits beyond the width
  // would be lost from the top.
  for (std::size_t at = end; at > end - width; value /= 10) text[--at] = static_cast<char>('0' + value % 10);
}

// Written digit by digit: timestamps are made on every prompt and event, and
// a formatted write costs several times as much for the same text.
std::string date_and_clock(const CivilTime& civil, char separator) {
  const int year = static_cast<int>(civil.date.year());
  // append_digits takes an unsigned value and has four places here, so other years go through fmt,
  // which can write a sign or a fifth digit.
  if (year < 0 || year > 9999) {
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", year, static_cast<unsigned>(civil.date.month()),
                       static_cast<unsigned>(civil.date.day()), separator, civil.clock.hours().count(),
                       civil.clock.minutes().count(), civil.clock.seconds().count());
  }
  std::string text;
  text.reserve(36);  // room for a fraction and an offset without growing
  append_digits(text, static_cast<std::uint64_t>(year), 4);
  text += '-';
  append_digits(text, static_cast<unsigned>(civil.date.month()), 2);
  text += '-';
  append_digits(text, static_cast<unsigned>(civil.date.day()), 2);
  text += separator;
  append_digits(text, static_cast<std::uint64_t>(civil.clock.hours().count()), 2);
  text += ':';
  append_digits(text, static_cast<std::uint64_t>(civil.clock.minutes().count()), 2);
  text += ':';
  append_digits(text, static_cast<std::uint64_t>(civil.clock.seconds().count()), 2);
  return text;
}

// The width carries the unit: 5 milliseconds at width 3 must read .005, as .5 would be half a
// second.
void append_fraction(std::string& text, std::uint64_t value, std::size_t width) {
  text += '.';
  append_digits(text, value, width);
}

// Reads exactly `width` digits at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t width) {
  // Checking the full width first keeps the reads below in bounds. On failure pos stays where it
  // was, because it moves only after the last digit is accepted.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool expect_char(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD?HH:MM:SS" where ? is any of `separators`; leaves `pos` after it.
std::optional<TimePoint> parse_date_time_prefix(std::string_view text, std::size_t& pos, std::string_view separators) {
  auto year = read_digits(text, pos, 4);
  if (!year || !expect_char(text, pos, '-')) return std::nullopt;
  auto month = read_digits(text, pos, 2);
  if (!month || !expect_char(text, pos, '-')) return std::nullopt;
  auto day = read_digits(text, pos, 2);
  // The bounds test must come before text[pos] is read, as the text may end right after the day.
  if (!day || pos >= text.size() || separators.find(text[pos]) == std::string_view::npos) return std::nullopt;
  ++pos;
  auto hour = read_digits(text, pos, 2);
  if (!hour || !expect_char(text, pos, ':')) return std::nullopt;
  auto minute = read_digits(text, pos, 2);
  if (!minute || !expect_char(text, pos, ':')) return std::nullopt;
  auto second = read_digits(text, pos, 2);
  if (!second) return std::nullopt;

  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok() refuses month 13 or 30 February, and knows leap years. A second of 60 is refused as
  // well, so leap seconds do not parse.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  auto at = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) + seconds(*second);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(at.time_since_epoch()));
}

}  // namespace

std::string rfc3339(TimePoint at, Fraction fraction, Offset offset) {
  auto civil = to_civil(at);
  std::string text = date_and_clock(civil, 'T');
  auto nanos = civil.clock.subseconds().count();
  switch (fraction) {
    case Fraction::kSeconds:
      break;
    case Fraction::kMillis:
      // Integer division cuts: 345,678,901 ns gives 345, written .345.
      append_fraction(text, nanos / 1'000'000, 3);
      break;
    case Fraction::kAuto:
      if (nanos == 0) break;
      // Tries the shortest form first: 120,000,000 ns gives .120, then 345,678,000 gives .345678,
      // and 345,678,901 needs all nine digits.
      if (nanos % 1'000'000 == 0) {
        append_fraction(text, nanos / 1'000'000, 3);
      } else if (nanos % 1'000 == 0) {
        append_fraction(text, nanos / 1'000, 6);
      } else {
        append_fraction(text, nanos, 9);
      }
      break;
  }
  // Both spellings mean UTC; the choice changes the text, not the time.
  text += offset == Offset::kZ ? "Z" : "+00:00";
  return text;
}

std::string iso_millis(TimePoint at) { return rfc3339(at, Fraction::kMillis, Offset::kZ); }

// The part below a second is left out, so parsing this text back gives the instant rounded down to
// its second.
std::string sqlite_datetime(TimePoint at) { return date_and_clock(to_civil(at), ' '); }

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto at = parse_date_time_prefix(text, pos, "Tt ");
  if (!at) return std::nullopt;

  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::int64_t nanos = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but not added, which cuts the value and keeps nanos below
      // one billion however long the fraction is.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    // A point must be followed by at least one digit, so "12Z" passes as seconds and "12.Z" does
    // not.
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: .25 is read as 25, then seven more tenfold steps
    // make 250,000,000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    *at += std::chrono::duration_cast<TimePoint::duration>(nanoseconds(nanos));
  }

  // The zone is required; a time without one is refused rather than taken as UTC.
  if (pos >= text.size()) return std::nullopt;
  char zone = text[pos++];
  if (zone == 'Z' || zone == 'z') return pos == text.size() ? at : std::nullopt;
  if (zone != '+' && zone != '-') return std::nullopt;
  auto hours = read_digits(text, pos, 2);
  if (!hours || !expect_char(text, pos, ':')) return std::nullopt;
  auto minutes = read_digits(text, pos, 2);
  if (!minutes || pos != text.size() || *hours > 23 || *minutes > 59) return std::nullopt;
  // Kept positive, with the sign applied at the end: 12:00+02:00 is 10:00 UTC, 12:00-02:00 is
  // 14:00 UTC.
  auto offset = std::chrono::hours(*hours) + std::chrono::minutes(*minutes);
  // Local time = UTC + offset, so UTC = local - offset.
  return zone == '+' ? *at - offset : *at + offset;
}

std::optional<TimePoint> parse_sqlite_datetime(std::string_view text) {
  std::size_t pos = 0;
  auto at = parse_date_time_prefix(text, pos, " ");
  // The text must end right after the seconds, so a fraction or a zone is refused.
  if (!at || pos != text.size()) return std::nullopt;
  return at;
}

}  // namespace qz::time
