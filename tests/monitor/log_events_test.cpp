/*
 * Feeds short log texts through the pattern matcher and the aggregator and checks the groups that
 * come out. A matching line opens an event, its continuation lines join the sample, and events
 * with the same fingerprint end in one group. The matcher returns the number of events, which can
 * exceed the number of groups.
 */
#include "monitor/log_events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::monitor {
namespace {

std::vector<EventGroup> groups_of(std::string_view text, std::size_t context_lines = 40,
                                  const std::vector<std::string>& custom = {}, std::uint64_t* matched = nullptr) {
  EventAggregator aggregator("prod");
  const auto patterns = compile_error_patterns(custom);
  const auto count = match_log_text(text, patterns, context_lines, "logs/app.log", aggregator);
  if (matched != nullptr) *matched = count;
  return std::move(aggregator).into_groups();
}

TEST(LogEvents, MatchingLinesTakeTheirContinuationLines) {
  std::string frames = "ERROR x\n";
  for (int i = 0; i < 50; ++i) frames += "\tframe\n";
  std::uint64_t matched = 0;
  auto groups = groups_of(frames, 40, {}, &matched);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(matched, 1u);
  // The matched line plus 40 of the 50 frames make 41 lines, hence 40 line breaks: the limit does
  // not count the matched line itself.
  EXPECT_EQ(std::count(groups[0].sample.begin(), groups[0].sample.end(), '\n'), 40);

  groups = groups_of("Exception boom\nat com.x.Y(Y.java:10)\n... 12 more\nCaused by: x\n\n\tlater", 40, {}, &matched);
  ASSERT_EQ(groups.size(), 1u);
  // The "at" and "..." lines continue the event without being indented. "Caused by" ends it, so
  // the indented line further down has no event to join.
  EXPECT_EQ(groups[0].sample, "Exception boom\nat com.x.Y(Y.java:10)\n... 12 more");

  EXPECT_EQ(groups_of("ERROR a\n\tframe", 0)[0].sample, "ERROR a");
  EXPECT_TRUE(groups_of("all good\nerrors are fine (no word boundary)").empty());
}

TEST(LogEvents, GroupsByFingerprintKeepingFirstTitleAndLatestSample) {
  auto groups = groups_of("ERROR job 1 failed\nERROR job 2 failed\nFATAL panic in worker");
  ASSERT_EQ(groups.size(), 2u);
  // Groups are ordered by fingerprint and not by appearance, so the test first finds out which is
  // which. Both job lines share a group because their numbers are normalised away.
  const auto& job = groups[0].title == "ERROR job 1 failed" ? groups[0] : groups[1];
  const auto& fatal = &job == &groups[0] ? groups[1] : groups[0];
  EXPECT_EQ(job.count, 2u);
  EXPECT_EQ(job.sample, "ERROR job 2 failed");
  EXPECT_EQ(job.severity, Severity::kError);
  EXPECT_EQ(fatal.severity, Severity::kCritical);
  EXPECT_LT(groups[0].fingerprint, groups[1].fingerprint);

  const std::string long_line = "  ERROR " + std::string(300, 'x');
  EXPECT_EQ(groups_of(long_line)[0].title.size(), 200u);
}

TEST(LogEvents, CustomPatternsReplaceTheDefaultsAndBadOnesWarn) {
  EXPECT_TRUE(groups_of("ERROR ignored\nBOOM here", 40, {"BOOM"})[0].title == "BOOM here");
  EXPECT_EQ(groups_of("ERROR ignored\nBOOM here", 40, {"BOOM"}).size(), 1u);
  const auto broken = compile_error_patterns({"(unclosed", "a\"b\\"});
  ASSERT_EQ(broken.warnings.size(), 2u);
  EXPECT_TRUE(broken.warnings[0].starts_with("invalid error pattern \"(unclosed\": ")) << broken.warnings[0];
  // The pattern is shown escaped, so its quote and its final backslash each gain a backslash in
  // the warning.
  EXPECT_TRUE(broken.warnings[1].starts_with(R"(invalid error pattern "a\"b\\": )")) << broken.warnings[1];
  // With no custom pattern left the defaults apply, each word on its own.
  std::uint64_t matched = 0;
  // Nine lines give seven events: in "errors" and "NullPointerException" the word is only part of
  // a longer one. With zero context lines no line is taken into the event before it.
  groups_of(
      "thread panicked\nTraceback (most recent call last):\nUnhandled rejection\nan Exception here\n"
      "fatal: x\nCRITICAL y\nerror z\nerrors are fine\nNullPointerException",
      0, {"(bad"}, &matched);
  EXPECT_EQ(matched, 7u);
}

TEST(LogEvents, SeverityFromLevelThenWords) {
  EXPECT_EQ(classify_severity("whatever", "WARN"), Severity::kWarning);
  // The level Info does not settle the matter: the word in the message still raises the event to
  // critical.
  EXPECT_EQ(classify_severity("fatal: out of memory", "Info"), Severity::kCritical);
  EXPECT_EQ(classify_severity("error in x", std::nullopt), Severity::kError);
  EXPECT_EQ(classify_severity("x", "emergency"), Severity::kCritical);
}

}  // namespace
}  // namespace qz::monitor
