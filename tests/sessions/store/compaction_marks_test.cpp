// Codex compaction failure marks.
#include "core/time/clock.hpp"
#include "sessions/store/compaction_marks.hpp"
#include "support/records_file.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

TEST(CompactionMarks, MarkOutlivesTheSessionAndKeepsTheLatestTime) {
  RecordsFile file;
  // The clock is set by hand to 10:00:00.123 UTC, so the stored time can be compared exactly. The
  // test adds no session for "s", yet the mark is accepted.
  time::ManualClock clock(time::from_unix_millis(1714557600123));
  EXPECT_THAT(has_codex_compaction_failure(file.db, "s"), HasValue(false));
  ASSERT_THAT(record_codex_compaction_failure(file.db, "s", clock), IsOk());
  clock.advance(std::chrono::seconds(1));
  ASSERT_THAT(record_codex_compaction_failure(file.db, "s", clock), IsOk());
  EXPECT_THAT(has_codex_compaction_failure(file.db, "s"), HasValue(true));
  // Two failures leave one row, with the time of the second: one second later, at 10:00:01.123.
  EXPECT_THAT(file.rows("SELECT session_id, marked_at FROM codex_compaction_failed"),
              ElementsAre("s|2024-05-01T10:00:01.123+00:00"));
}

}  // namespace
}  // namespace qz::sessions
