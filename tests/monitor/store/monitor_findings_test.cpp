/*
 * Drives scan events through record_monitor_scan_batch and checks the findings and watermarks that
 * result. Events sharing a fingerprint fold into one finding, whose status then moves either by
 * explicit update or by the regression rule when a resolved finding is seen again. Findings and
 * watermarks of one batch are stored together or not at all. The list tests then read the findings
 * back through optional filters.
 */
#include "monitor/store/monitor_findings.hpp"

#include "support/records_file.hpp"

namespace qz::monitor {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// Each event adds 2 occurrences and puts its time into the sample text, so a test can tell from a
// finding how many events it absorbed and which one supplied the sample.
MonitorEventInput event(std::string fingerprint, std::string severity, std::int64_t seen_at,
                        std::string source = "s1") {
  return {.project_path = "/p", .source_id = std::move(source), .environment = "prod",
          .fingerprint = std::move(fingerprint), .severity = std::move(severity), .title = "T",
          .sample = "sample@" + std::to_string(seen_at), .new_occurrences = 2, .seen_at = seen_at};
}

// Returns one row for each event, not for each distinct finding. The error is only read when the
// expectation fails, since the streamed message is not evaluated otherwise, and a failed batch
// yields an empty vector.
std::vector<MonitorFindingRow> batch(RecordsFile& file, std::vector<MonitorEventInput> events,
                                     std::vector<MonitorWatermarkRow> watermarks = {}) {
  auto found = record_monitor_scan_batch(file.db, events, watermarks);
  EXPECT_TRUE(found.has_value()) << found.error().display();
  return found.value_or(std::vector<MonitorFindingRow>{});
}

TEST(MonitorFindings, UpsertsCountRaiseSeverityAndRegressResolvedFindings) {
  RecordsFile file;
  // The second event hits the finding made by the first within the same batch. It adds to the
  // count (2 + 2 = 4), but neither replaces the source s1 nor lowers the severity from error to
  // warning.
  auto first = batch(file, {event("fp", "error", 10), event("fp", "warning", 10, "s2")});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].status, "new");
  EXPECT_EQ(first[1].id, first[0].id);
  EXPECT_EQ(first[1].source_id, "s1");
  EXPECT_EQ(first[1].occurrences, 4);
  EXPECT_EQ(first[1].severity, "error");
  const std::string id = first[0].id;

  EXPECT_TRUE(update_monitor_finding_status(file.db, id, "resolved", "why", std::nullopt, std::nullopt, 11).has_value());
  // Seeing a resolved finding again reopens it as regressed, and the higher severity and the newer
  // sample are taken over.
  auto again = batch(file, {event("fp", "critical", 20)});
  EXPECT_EQ(again[0].status, "regressed");
  EXPECT_EQ(again[0].regressed_count, 1);
  EXPECT_EQ(again[0].severity, "critical");
  EXPECT_EQ(again[0].sample, "sample@20");
  // The finding is already regressed, so this sighting does not count as another regression, and
  // the lower severity is ignored.
  again = batch(file, {event("fp", "error", 30)});
  EXPECT_EQ(again[0].regressed_count, 1);
  EXPECT_EQ(again[0].severity, "critical");

  EXPECT_TRUE(update_monitor_finding_status(file.db, id, "ignored", std::nullopt, std::nullopt, std::nullopt, 31).has_value());
  // An ignored finding stays ignored and keeps its old sample, but it is still counted: five
  // events of 2 make 10, and last_seen moves to 40.
  again = batch(file, {event("fp", "critical", 40)});
  EXPECT_EQ(again[0].status, "ignored");
  EXPECT_EQ(again[0].sample, "sample@30");
  EXPECT_EQ(again[0].occurrences, 10);
  EXPECT_EQ(again[0].last_seen, 40);
}

TEST(MonitorFindings, StatusTransitionsFollowTheTable) {
  RecordsFile file;
  const std::string id = batch(file, {event("fp", "error", 10)})[0].id;
  // The id is unknown too, yet the complaint is about the status: the requested status is checked
  // before the finding is looked up.
  EXPECT_THAT(update_monitor_finding_status(file.db, "nope", "regressed", std::nullopt, std::nullopt, std::nullopt, 1),
              HasError(db_error("Finding status 'regressed' is system-only (set by the upsert regression rule)")));
  // Status names are matched with their exact case.
  EXPECT_THAT(update_monitor_finding_status(file.db, id, "Resolved", std::nullopt, std::nullopt, std::nullopt, 1),
              HasError(db_error("Unknown finding status 'Resolved'")));
  EXPECT_THAT(update_monitor_finding_status(file.db, "nope", "triaged", std::nullopt, std::nullopt, std::nullopt, 1),
              HasError(db_error("Monitor finding 'nope' not found")));
  ASSERT_TRUE(update_monitor_finding_status(file.db, id, "resolved", "d", std::nullopt, std::nullopt, 2).has_value());
  EXPECT_THAT(update_monitor_finding_status(file.db, id, "triaged", std::nullopt, std::nullopt, std::nullopt, 3),
              HasError(db_error("Illegal finding transition 'resolved' -> 'triaged'")));
  // Resolved may go back to investigating although it may not go to triaged. The diagnosis passed
  // as nullopt keeps the stored "d".
  auto investigating = update_monitor_finding_status(file.db, id, "investigating", std::nullopt, "sess", "", 4);
  ASSERT_TRUE(investigating.has_value());
  EXPECT_EQ(investigating->diagnosis, "d");
  EXPECT_EQ(investigating->session_id, "sess");
  // An empty string, unlike nullopt, overwrites the diagnosis. Setting the status the finding
  // already has is accepted and still moves updated_at.
  auto cleared = update_monitor_finding_status(file.db, id, "investigating", "", std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->diagnosis, "");
  EXPECT_EQ(cleared->updated_at, 5);
}

// The third upsert fails (blank fingerprint): no finding and no watermark remain.
TEST(MonitorFindings, AFailingUpsertRollsTheWholeScanBatchBack) {
  RecordsFile file;
  const std::vector<MonitorWatermarkRow> marks = {{.source_id = "s1", .item_key = "a", .byte_offset = 10,
                                                   .last_ts = "t", .updated_at = 10}};
  auto failed = record_monitor_scan_batch(file.db, {event("fp1", "error", 10), event("fp2", "error", 10),
                                                    event("  ", "error", 10)},
                                          marks);
  EXPECT_THAT(failed, HasError(db_error("Monitor event requires project_path and fingerprint")));
  // Here the event and the first mark are valid and only the second mark is refused, so a failure
  // in the watermark step has to undo the findings as well.
  auto bad_mark = record_monitor_scan_batch(file.db, {event("fp1", "error", 10)},
                                            {marks[0], MonitorWatermarkRow{.source_id = " ", .item_key = "", .byte_offset = 0, .last_ts = "", .updated_at = 0}});
  EXPECT_THAT(bad_mark, HasError(db_error("Monitor watermark requires source_id")));
  // One sum over both tables covers both failed batches: a single leftover row of either kind
  // would make it nonzero.
  EXPECT_THAT(file.rows("SELECT (SELECT COUNT(*) FROM monitor_findings) + (SELECT COUNT(*) FROM monitor_watermarks)"),
              ElementsAre("0"));
  batch(file, {}, marks);
  // The offset goes down from 10 to 5 and is stored as given. A watermark is overwritten for its
  // source and item, not kept at its maximum, so a scan can restart from an earlier position.
  batch(file, {}, {{.source_id = "s1", .item_key = "a", .byte_offset = 5, .last_ts = "u", .updated_at = 20}});
  EXPECT_THAT(file.rows("SELECT item_key, byte_offset, last_ts, updated_at FROM monitor_watermarks"),
              ElementsAre("a|5|u|20"));
}

TEST(MonitorFindings, FilteredListAppendsItsConditionsInOrder) {
  RecordsFile file;
  batch(file, {event("a", "error", 10), event("b", "error", 30)});
  auto other = event("c", "error", 20);
  other.project_path = "/q";
  batch(file, {other});
  const auto ids = [&](const MonitorFindingFilter& filter) {
    std::vector<std::string> fingerprints;
    auto listed = list_monitor_findings(file.db, filter);
    EXPECT_TRUE(listed.has_value());
    for (const auto& f : listed.value_or(std::vector<MonitorFindingRow>{})) fingerprints.push_back(f.fingerprint);
    return fingerprints;
  };
  // Without filters the newest sighting comes first (30, 20, 10), across projects.
  EXPECT_THAT(ids({}), ElementsAre("b", "c", "a"));
  EXPECT_THAT(ids({.project_path = "/p"}), ElementsAre("b", "a"));
  // An empty project path is a filter that matches nothing here, while an unset one means no
  // restriction.
  EXPECT_THAT(ids({.project_path = "", .status = "new"}), ElementsAre());
  // Of the times 10, 20 and 30 only 20 lies between 15 and 25, and leaving the project unset lets
  // the /q finding through.
  EXPECT_THAT(ids({.status = "new", .since = 15, .until = 25}), ElementsAre("c"));
}

}  // namespace
}  // namespace qz::monitor
