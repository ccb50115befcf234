#include "terminal/loops/store/loop_events.hpp"

#include "core/ids/ids.hpp"
#include "core/time/time_text.hpp"
#include "support/records_file.hpp"
#include "terminal/loops/store/loop_event_kind.hpp"
#include "terminal/loops/store/loop_runs.hpp"

namespace qz::terminal {
namespace {

using ::qz::testing::RecordsFile;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

TEST(LoopEvents, InsertListAndLatestWeek) {
  RecordsFile file;
  EXPECT_THAT(list_loop_event_rows(file.db), HasValue(std::vector<LoopEventRow>{}));
  EXPECT_THAT(latest_loop_week(file.db, "h"), HasValue(std::nullopt));
  const LoopEventRow later{.id = "b", .event = "project_opened", .recorded_at = "2025-02-13T09:41:07.250+00:00",
                           .project_id_hash = "h", .week = "2025-W07"};
  const LoopEventRow earlier{.id = "a", .event = "project_opened", .recorded_at = "2025-02-06T09:41:07+00:00",
                             .project_id_hash = "h", .duration_s = 3, .week = "2025-W06"};
  ASSERT_THAT(insert_loop_event(file.db, later), IsOk());
  ASSERT_THAT(insert_loop_event(file.db, earlier), IsOk());
  auto duplicate = insert_loop_event(file.db, earlier);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_THAT(duplicate.error().display(), ::testing::StartsWith("Database error: Insert loop_events: UNIQUE"));
  EXPECT_THAT(list_loop_event_rows(file.db), HasValue(std::vector<LoopEventRow>{earlier, later}));
  EXPECT_THAT(latest_loop_week(file.db, "h"), HasValue(std::optional<std::string>("2025-W07")));
  EXPECT_EQ(json::encode_text(earlier),
            R"({"id":"a","event":"project_opened","recordedAt":"2025-02-06T09:41:07+00:00","projectIdHash":"h",)"
            R"("shell":null,"durationS":3,"week":"2025-W06","kind":null})");
}


// Each recorded milestone gets its own id and its instant as RFC 3339 with
// +00:00 and only the fraction digits it needs; absent details are NULL.
TEST(LoopEventKind, RecordsMilestones) {
  ::qz::testing::RecordsFile file;
  const auto whole = time::parse_rfc3339("2025-02-06T09:41:07Z").value();
  const auto millis = whole + std::chrono::milliseconds(250);
  ASSERT_THAT(insert_loop_event(file.db, LoopEventKind::kProjectOpened, {.project_id_hash = "h"}, whole), IsOk());
  ASSERT_THAT(insert_loop_event(file.db, LoopEventKind::kRemoteApprovalResolved,
                                {.project_id_hash = "h", .shell = "zsh", .duration_s = 4, .week = "2025-W06",
                                 .kind = "k"},
                                millis),
              IsOk());
  auto rows = list_loop_event_rows(file.db);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  const auto& first = (*rows)[0];
  const auto& second = (*rows)[1];
  EXPECT_NE(first.id, second.id);
  EXPECT_TRUE(ids::is_lowercase_uuid(first.id));
  EXPECT_EQ(first.event, "project_opened");
  EXPECT_EQ(first.recorded_at, "2025-02-06T09:41:07+00:00");
  EXPECT_EQ(first.shell, std::nullopt);
  EXPECT_EQ(first.duration_s, std::nullopt);
  EXPECT_EQ(first.week, std::nullopt);
  EXPECT_EQ(first.kind, std::nullopt);
  EXPECT_EQ(second.event, "remote_approval_resolved");
  EXPECT_EQ(second.recorded_at, "2025-02-06T09:41:07.250+00:00");
  EXPECT_EQ(second.duration_s, 4);
  EXPECT_EQ(loop_event_kind_text(LoopEventKind::kFirstFeatureCompleted), "first_feature_completed");
}

}  // namespace
}  // namespace qz::terminal
