// The analyst's reply into a report: fenced and prose-wrapped objects read,
// everything else the fallback report; and the per-turn series.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duo/analyst/analyst_output.hpp"

namespace qz::duo {
namespace {

// A reply counts as read only when its JSON also passes the report reader. A fence needs a line
// break after its opening marks, and the last case is valid JSON whose fractional confidence fails
// the whole read.
TEST(DuoAnalystOutput, FencedOrWrappedObjectsAreReadAndTheRestFallsBack) {
  const struct {
    const char* reply;
    const char* headline;
  } cases[] = {
      {"```json\n{\"headline\":\"fenced\"}\n```", "fenced"},
      {"  ```\n{\"headline\":\"bare fence\"}\n``````  ", "bare fence"},
      {"Here it is: {\"headline\":\"prose\"} hope it helps", "prose"},
      {"```{\"headline\":\"one line\"}```", "Analyst output could not be parsed"},
      {"not json at all", "Analyst output could not be parsed"},
      {"{\"confidence\":72.5}", "Analyst output could not be parsed"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_analyst_output(c.reply).headline, c.headline) << c.reply;

  // The trimmed reply becomes the narrative, so the text the analyst sent is still there to read.
  const auto fallback = parse_analyst_output(" not json ");
  // A default report holds version 0 and empty texts, so version 1 and the "unknown" values have
  // to be filled in on the fallback path.
  EXPECT_EQ(fallback.schema_version, 1U);
  EXPECT_EQ(fallback.narrative, "not json");
  EXPECT_EQ(fallback.confidence, 0U);
  EXPECT_EQ(fallback.phase_assessment.momentum, "unknown");
  EXPECT_EQ(fallback.collaboration_health.trend, "unknown");
  EXPECT_EQ(fallback.quality_assessment.trajectory, "unknown");
  EXPECT_EQ(fallback.repair_analysis.mentor_effectiveness, "unknown");
  EXPECT_TRUE(fallback.watch_items.empty());
}

TEST(DuoAnalystOutput, TheSeriesHasOnePointPerTurnWithItsDiffStats) {
  std::vector<duo::DuoEventRow> events;
  // Only the first entry has usable numbers. Negative, fractional, unparsable and absent stats
  // each still give a point, with zero counts.
  const std::optional<std::string> stats[] = {R"({"added":12,"removed":3})", R"({"added":-4})", R"({"added":2.5})",
                                              "not json", std::nullopt};
  std::int64_t ts = 10;
  for (const auto& diff : stats) {
    // The kind is matched with its case, so "Turn" adds no point and ten events give five.
    for (const char* kind : {"turn", "Turn"}) {
      duo::DuoEventRow row;
      row.ts = ts++;
      row.kind = kind;
      row.diff_stats_json = diff;
      events.push_back(row);
    }
  }
  const auto series = build_duo_turn_series(events);
  ASSERT_EQ(series.size(), 5U);
  EXPECT_EQ(series[0].turn, 1U);
  EXPECT_EQ(series[0].ts, 10);
  EXPECT_EQ(series[0].added, 12U);
  EXPECT_EQ(series[0].removed, 3U);
  // Numbering counts turns and not events: the third event, at ts 12, is turn 2.
  for (std::size_t i = 1; i < series.size(); ++i) {
    EXPECT_EQ(series[i].turn, i + 1);
    EXPECT_EQ(series[i].added + series[i].removed, 0U) << i;
  }
  EXPECT_FALSE(series[0].stance.has_value());
}

}  // namespace
}  // namespace qz::duo
