// The analyst report's reader (what fails the whole read, what is only
// skipped), its normalisation (clamps in code points, value sets and their
// defaults, lists of six kept items) and the compact writer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "duo/analyst/analyst_report.hpp"

namespace qz::duo {
namespace {

using ::testing::StartsWith;

// Appends whole pieces, so a character of several bytes is never split and the number of repeats
// equals the number of code points when the piece is a single one.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(DuoAnalystReportRead, ValuesOfTheWrongShapeFailTheWholeRead) {
  // Numbers have to be plain non-negative integers that fit 32 bits: 1.0 and 7e1 are refused
  // although their values are whole, and 4294967296 is one too many. A null is not treated as a
  // missing key, a known key may not repeat, and one bad list item spoils the read.
  const char* refused[] = {
      R"({"collaborationHealth":{"score":72.5}})",
      R"({"qualityAssessment":{"score":-3}})",
      R"({"confidence":null})",
      R"({"confidence":7e1})",
      R"({"confidence":1.0})",
      R"({"confidence":4294967296})",
      R"({"phaseAssessment":null})",
      R"({"headline":"a","headline":"b"})",
      R"({"watchItems":["a",1]})",
      R"({"decisions":["a"]})",
      R"({"headline":"a"} trailing)",
      R"("just a string")",
      R"({"headline":)",
  };
  for (const char* text : refused) EXPECT_FALSE(read_duo_analyst_report(text).has_value()) << text;
}

TEST(DuoAnalystReportRead, UnknownKeysAreSkippedAndMissingKeysDefault) {
  // The repeated "extra" passes because it is unknown, while a repeated headline is refused.
  // Spaces around the object are allowed.
  auto read = read_duo_analyst_report(
      R"( {"extra":{"deep":[1,{"x":null}]},"extra":2,"schemaVersion":7,"confidence":4294967295,)"
      R"("headline":"h"} )");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->schema_version, 7U);
  // Reading does not limit the value to 100 or reset the version; both happen in the
  // normalisation, so a report that was only read can hold any 32-bit number.
  EXPECT_EQ(read->confidence, 4294967295U);
  EXPECT_EQ(read->headline, "h");
  EXPECT_EQ(read->phase_assessment, PhaseAssessment{});
  auto empty = read_duo_analyst_report("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, DuoAnalystReport{});
}

TEST(DuoAnalystReportNormalise, TextsClampInCodePointsAndChoicesFallBackPerField) {
  DuoAnalystReport report;
  report.schema_version = 7;
  // Trimming comes before the length check. With its four spaces the text has 104 characters, but
  // the 100 left after trimming fit, and no ellipsis is added.
  report.headline = "  " + repeat("h", 100) + "  ";
  // Each of these characters takes four bytes in UTF-8, so a limit counted in bytes would cut
  // after 150 of them and not after 600.
  report.narrative = repeat("😀", 601);
  report.confidence = 250;
  report.collaboration_health.score = 100;
  // Choices are trimmed and put in lower case before they are compared, so this one is accepted,
  // while "slow" is not in its set and becomes "unknown".
  report.phase_assessment.momentum = " Blocked";
  report.collaboration_health.trend = "slow";
  // The second risk has only white space as its description and is dropped, evidence and all. The
  // unlisted severity "critical" turns into "low", and "HIGH" moves up to index 1.
  report.quality_assessment.risks = {{"critical", "d", ""}, {"unknown", " \t ", "evidence"}, {"HIGH", "x", ""}};
  // The unlisted first and last values each take their own default, medium and user, and the text
  // between them is kept.
  report.recommendations = {{"urgent", "act", "team"}};
  report.decisions = {{"t", "split", ""}};
  const auto out = normalize_duo_analyst_report(report);
  EXPECT_EQ(out.schema_version, 1U);
  EXPECT_EQ(out.headline, repeat("h", 100));
  EXPECT_EQ(out.narrative, repeat("😀", 600) + "…");
  EXPECT_EQ(out.confidence, 100U);
  EXPECT_EQ(out.collaboration_health.score, 100U);
  EXPECT_EQ(out.phase_assessment.momentum, "blocked");
  EXPECT_EQ(out.collaboration_health.trend, "unknown");
  EXPECT_EQ(out.quality_assessment.trajectory, "unknown");
  EXPECT_EQ(out.repair_analysis.mentor_effectiveness, "unknown");
  ASSERT_EQ(out.quality_assessment.risks.size(), 2U);
  EXPECT_EQ(out.quality_assessment.risks[0].severity, "low");
  EXPECT_EQ(out.quality_assessment.risks[1].severity, "high");
  EXPECT_EQ(out.recommendations[0], (Recommendation{"medium", "act", "user"}));
  EXPECT_EQ(out.decisions[0].outcome, "unknown");

  // The ellipsis comes on top of the limit, so the clamped text has 101 code points. A text of
  // exactly the limit stays as it is.
  EXPECT_EQ(clamp_text(repeat("a", 150), 100), repeat("a", 100) + "…");
  EXPECT_EQ(clamp_text(repeat("a", 600), 600), repeat("a", 600));
  // The whole text has to equal a choice; containing one is not enough.
  EXPECT_EQ(normalize_choice("very steady", {"steady"}, "unknown"), "unknown");
  EXPECT_EQ(normalize_choice("Steady ", {"steady"}, "unknown"), "steady");
}

TEST(DuoAnalystReportNormalise, ListsKeepSixNonEmptyItemsInOrder) {
  DuoAnalystReport report;
  // Blank items go before the list is cut to six. Cutting first would leave only 2 to 6.
  report.quality_assessment.strengths = {"   ", "2", "3", "4", "5", "6", "7", "8", "9"};
  // The second decision has an empty title and is dropped in the same way, so the seventh moves
  // into the last place.
  for (int i = 1; i <= 8; ++i) report.decisions.push_back({i == 2 ? "" : std::to_string(i), "mentor", ""});
  const auto out = normalize_duo_analyst_report(report);
  EXPECT_EQ(out.quality_assessment.strengths, (std::vector<std::string>{"2", "3", "4", "5", "6", "7"}));
  std::vector<std::string> titles;
  for (const auto& decision : out.decisions) titles.push_back(decision.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"1", "3", "4", "5", "6", "7"}));
}

TEST(DuoAnalystReportWrite, EveryKeyIsWrittenInOrder) {
  // The writer does not normalise: version 0 and empty choices go out as they stand, and empty
  // lists are written as [] and not left out.
  EXPECT_EQ(write_duo_analyst_report(DuoAnalystReport{}),
            R"({"schemaVersion":0,"headline":"","narrative":"","phaseAssessment":{"currentFocus":"","momentum":"",)"
            R"("momentumRationale":""},"collaborationHealth":{"score":0,"trend":"","summary":"","frictionPoints":[]},)"
            R"("qualityAssessment":{"score":0,"trajectory":"","strengths":[],"risks":[]},"repairAnalysis":)"
            R"({"summary":"","rootCausePatterns":[],"mentorEffectiveness":"","mentorEffectivenessRationale":""},)"
            R"("improvementAnalysis":{"summary":"","delivered":[],"preventedIssues":[]},"decisions":[],)"
            R"("recommendations":[],"watchItems":[],"confidence":0})");
  DuoSeriesPoint point;
  point.turn = 1;
  point.ts = -5;
  // A missing stance is written as null, a cost of zero keeps its decimal point, and the timestamp
  // is signed.
  EXPECT_EQ(write_duo_series({point}), R"([{"turn":1,"ts":-5,"added":0,"removed":0,"stance":null,"costUsd":0.0}])");
  DuoSnapshotPayload payload;
  payload.run_id = "r";
  payload.ts = 3;
  payload.narrative = "n";
  payload.analyst_cost_usd = 0.0105;
  // Only the two ends are compared, since the report in between has its own check above.
  EXPECT_THAT(write_duo_snapshot_payload(payload), StartsWith(R"({"runId":"r","ts":3,"narrative":"n","report":{)"));
  EXPECT_THAT(write_duo_snapshot_payload(payload), ::testing::EndsWith(R"(,"series":[],"analystCostUsd":0.0105})"));
}

}  // namespace
}  // namespace qz::duo
