// The evidence report of a run: a current report returned as read, an older
// one rebuilt by the compatibility reading, and a missing one recovered from
// the journey batch files and the run's own record.

#include "browser_proof/store/evidence_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "browser_proof/store/lenient_evidence.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::browser_proof {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the evidence report reader through its three sources, each test writing files into a
// temporary store and reading run r1 back. A report.json that matches the current form comes back
// as it is; one that does not goes to the compatibility reading, and only when that fails too is
// there an error. Without a report.json the journey batch files are merged, then completed from
// the run record if one exists. A manual clock is handed to the reader, so times it has to fill in
// can be compared exactly.
class EvidenceReportTest : public ::testing::Test {
 protected:
  std::filesystem::path store() const { return project_.path() / ".quillarbor" / "browser-proof"; }
  std::filesystem::path evidence() const { return store() / "evidence" / "r1"; }
  // Three outcomes must be kept apart: an error, a successful read that found nothing, and a
  // report.
  Result<std::optional<BpEvidenceReport>, std::string> read() {
    return read_bp_evidence_report(project_.path().string(), "r1", clock_);
  }
  // Tests that use this can compare all three outcomes as text; "null" stands for nothing found.
  // The double dereference first opens the result, then the optional.
  std::string read_text() {
    auto report = read();
    if (!report.has_value()) return "error: " + report.error();
    return report->has_value() ? json::encode_text(**report) : "null";
  }
  qz::testing::ScopedTempDir project_;
  time::ManualClock clock_{time::from_unix_seconds(1'767'225'600)};  // 2026-01-01T00:00:00Z
};

TEST_F(EvidenceReportTest, ACurrentReportIsReturnedAsReadAndAnEmptyOneFailsTwice) {
  EXPECT_EQ(read_text(), "null");  // neither a report nor batches
  // The step and the failed request are given as arrays, so this also covers the positional form
  // of nested records.
  const std::string report =
      R"({"runId":"r1","schemaVersion":2,"environment":"dev","gatewayStatus":{"status":"healthy","checkedAt":"t"},)"
      R"("overallStatus":"passed","summaryMarkdown":"summary.md","journeys":[{"journeyId":"j1","status":"passed",)"
      R"("startedAt":"a","finishedAt":"b","steps":[[1,"open","passed"]],"expectedResult":"e","actualResult":"x",)"
      R"("consoleErrorCount":0,"failedNetworkCount":0,"failedRequests":[["/api","GET",500]],"screenshots":[],)"
      R"("sourceFileHints":[],"handoffPrompt":"h"}]})";
  qz::testing::write_text_file(evidence() / "report.json", report);
  // Comparing with a direct decode and encode of the same text shows that the compatibility
  // reading changed nothing.
  EXPECT_EQ(read_text(), json::encode_text(json::decode_text<BpEvidenceReport>(report).value()));
  EXPECT_THAT(read_text(), HasSubstr(R"("steps":[{"index":1,"description":"open","status":"passed"}])"));
  EXPECT_THAT(read_text(), HasSubstr(R"("failedRequests":[{"url":"/api","method":"GET","status":500}])"));

  // An empty file counts as a broken report, not as a missing one, so it gives an error instead of
  // "null". The message carries the failures of both readings.
  qz::testing::write_text_file(evidence() / "report.json", "");
  EXPECT_EQ(read_text(),
            "error: Failed to parse evidence report: EOF while parsing a value at line 1 column 0; compatibility "
            "parse also failed: EOF while parsing a value at line 1 column 0");
  // This is valid JSON, so the compatibility reading gets past parsing and fails on the shape of
  // journeys instead.
  qz::testing::write_text_file(evidence() / "report.json", R"({"journeys":3})");
  EXPECT_THAT(read_text(), HasSubstr("compatibility parse also failed: Evidence report compatibility parse failed: "
                                     "journeys must be an array"));
}

TEST_F(EvidenceReportTest, AnOlderReportIsRebuiltLeniently) {
  // The current form refuses this document, for instance for its negative counts and the journey
  // without an id. The compatibility reading must then repair or drop each odd value without
  // losing the rest.
  qz::testing::write_text_file(
      evidence() / "report.json",
      R"({"overallStatus":"Passed","counts":{"failed":0,"blocked":2,"total":-1},"environment":{"displayName":"Dev"},)"
      R"("gatewayStatus":{"status":"Healthy","note":" slow\nstart "},"notes":[" a ",""],)"
      R"("journeys":[{"id":"j1","status":"failed","steps":[{},{"actual":"page was blank"},{}],"consoleErrorCount":-1,)"
      R"("failedRequests":[{"url":"/x"}]},{"status":"passed"}],)"
      R"("findings":[{"title":"Broken","journey":"j1/j2,j3","severity":"critical","evidence":["a.png","b.log","c.PNG"]},)"
      R"({"detail":"no title"}]})");
  auto read_back = read();
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  const BpEvidenceReport& report = **read_back;
  EXPECT_EQ(report.overall_status, BpJourneyOutcome::kBlocked);  // "Passed" is not a status; two blocked
  // The report names no run, so the id passed to the reader is used.
  EXPECT_EQ(report.run_id, "r1");
  EXPECT_EQ(report.environment, "Dev");
  // Statuses are matched by case: "Healthy" is not a known value and becomes unknown.
  EXPECT_EQ(report.gateway_status.status, BpHealthStatus::kUnknown);
  EXPECT_EQ(report.gateway_status.checked_at, "2026-01-01T00:00:00Z");
  // The note serves as the detail, with its line break and outer spaces reduced to "slow start".
  EXPECT_EQ(report.gateway_status.detail, "slow start");
  EXPECT_EQ(report.notes, std::vector<std::string>{"a"});
  ASSERT_TRUE(report.counts.has_value());
  // A count of -1 is left absent here, whereas the journey's console error count of -1 below
  // becomes 0.
  EXPECT_FALSE(report.counts->total.has_value());
  EXPECT_EQ(report.counts->blocked, 2U);

  ASSERT_EQ(report.journeys.size(), 1U);  // the journey without an id is left out
  const BpEvidenceJourney& journey = report.journeys[0];
  ASSERT_EQ(journey.steps.size(), 3U);
  EXPECT_EQ(journey.steps[0].description, "Step 1");
  EXPECT_EQ(journey.steps[0].status, BpStepOutcome::kPassed);
  EXPECT_EQ(journey.steps[1].status, BpStepOutcome::kFailed);  // "blank" in what it showed
  EXPECT_EQ(journey.steps[2].status, BpStepOutcome::kFailed);  // the last step of a failed journey
  // The journey gives no result of its own, so the text comes from the step that recorded one.
  EXPECT_EQ(journey.actual_result, "page was blank");
  EXPECT_EQ(journey.expected_result, "See the active journey definition in the Catalogue.");
  EXPECT_EQ(journey.console_error_count, 0U);
  // The request has a url but neither method nor status, and is dropped rather than filled in.
  EXPECT_TRUE(journey.failed_requests.empty());

  // The second finding has no title and is left out.
  ASSERT_EQ(report.findings.size(), 1U);
  // The older word "critical" is read as blocking.
  EXPECT_EQ(report.findings[0].severity, BpFindingSeverity::kBlocking);
  // The text "j1/j2,j3" is split at both the slash and the comma; the first part becomes the
  // finding's own journey and all three become related ones.
  EXPECT_EQ(report.findings[0].journey_id, "j1");
  EXPECT_THAT(report.findings[0].related_journey_ids, ::testing::ElementsAre("j1", "j2", "j3"));
  // The image ending is matched by case, so a.png is kept out of the log references while c.PNG
  // lands among them.
  EXPECT_THAT(report.findings[0].log_refs, ::testing::ElementsAre("b.log", "c.PNG"));
}

// A status naming a run that stopped short of passing is no pass; counts and
// journeys that tell the outcome still come first.
TEST_F(EvidenceReportTest, AnOlderReportsRunStatusIsNoPass) {
  struct Case {
    const char* members;
    BpJourneyOutcome outcome;
  };
  const Case cases[] = {
      {R"("overallStatus":"cancelled")", BpJourneyOutcome::kBlocked},
      {R"("overallStatus":"running-journey")", BpJourneyOutcome::kBlocked},
      {R"("overallStatus":"timed-out","counts":{"failed":1})", BpJourneyOutcome::kFailed},
      {R"("overallStatus":"done")", BpJourneyOutcome::kPassed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // An empty journeys list leaves only the status and the counts to decide. In the third case
    // "timed-out" alone would mean blocked, but one failed count makes it failed.
    qz::testing::write_text_file(evidence() / "report.json", std::string("{") + c.members + R"(,"journeys":[]})");
    auto report = read();
    ASSERT_TRUE(report.has_value() && report->has_value());
    EXPECT_EQ((*report)->overall_status, c.outcome);
  }
}

TEST_F(EvidenceReportTest, BatchFilesAndTheRunRecordMakeAPartialReport) {
  const auto batches = evidence() / "journeys";
  // b.json is written before a.json, so the order checked below must come from the file names and
  // not from the time of writing. Its journey has no status, which later reads as blocked.
  qz::testing::write_text_file(batches / "b.json", R"([{"journeyId":"j2","steps":[{"action":"click","screenshot":"s.png"}]}])");
  qz::testing::write_text_file(batches / "a.json",
                               R"([{"journeyId":"j1","status":"passed","detail":"ok"},{"journeyId":"j1","status":"passed"}])");
  // Neither this file nor C.JSON holds JSON, so taking either for a batch would turn the read into
  // an error. The .json ending is therefore matched by case.
  qz::testing::write_text_file(batches / "notes.txt", "not a batch");
  qz::testing::write_text_file(batches / "C.JSON", "not a batch either");
  auto without_run = read();
  ASSERT_TRUE(without_run.has_value()) << without_run.error();
  const BpEvidenceReport& partial = **without_run;
  EXPECT_EQ(partial.environment, "unknown");
  EXPECT_FALSE(partial.run_type.has_value());
  // Two entries from a.json and one from b.json.
  ASSERT_EQ(partial.journeys.size(), 3U);
  EXPECT_EQ(partial.journeys[0].journey_id, "j1");  // a.json first, duplicates kept
  EXPECT_EQ(partial.journeys[2].journey_id, "j2");
  EXPECT_EQ(partial.journeys[2].status, BpJourneyOutcome::kBlocked);
  EXPECT_EQ(partial.journeys[2].steps[0].description, "click");
  // The batch gave this step no index.
  EXPECT_EQ(partial.journeys[2].steps[0].index, 0U);
  EXPECT_EQ(partial.journeys[2].screenshots, std::vector<std::string>{"s.png"});
  EXPECT_EQ(partial.overall_status, BpJourneyOutcome::kBlocked);
  // Counts are worked out from the merged journeys: two passed and one without a status, taken as
  // blocked. With nothing failed, that one is enough to make the whole report blocked.
  EXPECT_EQ(json::encode_text(*partial.counts), R"({"total":3,"passed":2,"failed":0,"blocked":1})");
  EXPECT_EQ(partial.gateway_status.checked_at, "2026-01-01T00:00:00Z");

  // The record adds what the batches lack: environment, run type, commit, and results for j3 and
  // j4. Only j3 has timeline events, so the two show the different ways steps are filled in.
  qz::testing::write_text_file(
      store() / "runs" / "r1.json",
      R"({"id":"r1","runType":"full","environmentId":"dev","status":"timed-out","personaSet":[],"journeyFilter":[],)"
      R"("commitTested":"abc","startedAt":"s0","stepTimeline":[{"at":"t","journeyId":"j3","label":"shot","kind":"screenshot","ref":" "},)"
      R"({"at":"t","journeyId":"j3","label":"done","kind":"pass"}],"consoleErrorCount":0,"failedNetworkCount":0,)"
      R"("passedCount":0,"failedCount":0,"blockedCount":0,"journeyResults":[{"journeyId":"j1","status":"failed"},)"
      R"({"journeyId":"j3","status":"failed"},{"journeyId":"j3","status":"passed"},{"journeyId":"j4","status":"blocked"}],)"
      R"("newFindingIds":[],"updatedFindingIds":[],"resolvedFindingIds":[]})");
  auto with_run = read();
  ASSERT_TRUE(with_run.has_value()) << with_run.error();
  const BpEvidenceReport& completed = **with_run;
  EXPECT_EQ(completed.environment, "dev");
  EXPECT_EQ(completed.run_type, "full");
  EXPECT_EQ(completed.commit, "abc");
  // The batches supply j1, j1 and j2 at positions 0 to 2; the run record then appends j3 and j4.
  ASSERT_EQ(completed.journeys.size(), 5U);  // j3 once, from its first result; j1 already there
  const BpEvidenceJourney& j3 = completed.journeys[3];
  // The record lists j3 as failed and later as passed; the first entry counts.
  EXPECT_EQ(j3.status, BpJourneyOutcome::kFailed);
  // The journey has no start time of its own and takes that of the run.
  EXPECT_EQ(j3.started_at, "s0");
  // Each timeline event of j3 becomes one step, and its kind "pass" becomes the step's status.
  ASSERT_EQ(j3.steps.size(), 2U);
  EXPECT_EQ(j3.steps[0].screenshot, " ");  // a blank ref stays the screenshot, but is listed nowhere
  EXPECT_TRUE(j3.steps[0].screenshots.empty());
  EXPECT_TRUE(j3.screenshots.empty());
  EXPECT_EQ(j3.steps[1].status, BpStepOutcome::kPassed);
  EXPECT_EQ(j3.actual_result, "Run summary recorded this journey as failed before final report generation.");
  const BpEvidenceJourney& j4 = completed.journeys[4];
  // With no timeline events for j4, a single placeholder step keeps the journey from having none.
  // It is marked skipped, and its wording follows the run's "timed-out" status.
  ASSERT_EQ(j4.steps.size(), 1U);
  EXPECT_EQ(j4.steps[0].description, "Run result recorded before timeout");
  EXPECT_EQ(j4.steps[0].status, BpStepOutcome::kSkipped);

  // Every field of a partial step but a list must be given in the positional form.
  qz::testing::write_text_file(
      batches / "b.json",
      R"([{"journeyId":"j2","steps":[[1,"a","passed",[],null,null,null,[],null,null,null,null,[],[],[],[]]]}])");
  // Sixteen values leave out the seventeenth field. One unreadable batch fails the whole report,
  // although a.json is still good.
  EXPECT_THAT(read_text(), HasSubstr("invalid length 16, expected struct PartialEvidenceStep with 17 elements"));
  // The same rule holds one level up: here the journey itself is an array, with 14 values for 15
  // fields. The error also names the batch file at fault.
  qz::testing::write_text_file(batches / "b.json", R"([[null,"j2",null,null,[],[],null,null,null,[],null,null,null,[]]])");
  EXPECT_THAT(read_text(), StartsWith("error: Failed to parse partial journey evidence '" + (batches / "b.json").string() +
                                      "': invalid length 14, expected struct PartialEvidenceJourney with 15 elements"));
}

}  // namespace
}  // namespace qz::browser_proof
