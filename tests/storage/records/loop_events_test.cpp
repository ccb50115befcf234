/*
 * Checks that loop events are stored once, listed in a stable order and encoded with fixed JSON
 * keys, and that the latest week can be found for a project hash. One test inserts two events and
 * reads them back through each call.
 */
#include "storage/records/loop_events.hpp"

#include "storage/records/loop_runs.hpp"
#include "storage/records/records_test_support.hpp"

namespace qz::storage {
namespace {

using testing::RecordsFile;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

TEST(LoopEvents, InsertListAndLatestWeek) {
  RecordsFile file;
  EXPECT_THAT(list_loop_event_rows(file.db), HasValue(std::vector<LoopEventRow>{}));
  EXPECT_THAT(latest_loop_week(file.db, "h"), HasValue(std::nullopt));
  // Inserted before the earlier event, so neither the listing order nor the latest week can simply
  // follow insertion order.
  const LoopEventRow later{.id = "b", .event = "project_opened", .recorded_at = "2025-02-13T09:41:07.250+00:00",
                           .project_id_hash = "h", .week = "2025-W07"};
  const LoopEventRow earlier{.id = "a", .event = "project_opened", .recorded_at = "2025-02-06T09:41:07+00:00",
                             .project_id_hash = "h", .duration_s = 3, .week = "2025-W06"};
  ASSERT_THAT(insert_loop_event(file.db, later), IsOk());
  ASSERT_THAT(insert_loop_event(file.db, earlier), IsOk());
  // Repeating the row must fail, not overwrite. Only the start of the message is compared, as the
  // rest is SQLite's own wording.
  auto duplicate = insert_loop_event(file.db, earlier);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_THAT(duplicate.error().display(), ::testing::StartsWith("Database error: Insert loop_events: UNIQUE"));
  EXPECT_THAT(list_loop_event_rows(file.db), HasValue(std::vector<LoopEventRow>{earlier, later}));
  EXPECT_THAT(latest_loop_week(file.db, "h"), HasValue(std::optional<std::string>("2025-W07")));
  // Unset optional fields are written as null, not dropped.
  EXPECT_EQ(json::encode_text(earlier),
            R"({"id":"a","event":"project_opened","recordedAt":"2025-02-06T09:41:07+00:00","projectIdHash":"h",)"
            R"("shell":null,"durationS":3,"week":"2025-W06","kind":null})");
}

}  // namespace
}  // namespace qz::storage
