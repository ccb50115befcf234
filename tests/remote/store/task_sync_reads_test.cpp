/*
 * Writes rows into two task-sync tables with raw SQL, then reads them back through the row readers
 * over one connection. A stored row must come back field by field, and a missing key must give a
 * successful empty optional, not an error.
 */
#include "remote/store/task_sync_reads.hpp"

#include "storage/records/records_test_support.hpp"

namespace qz::remote {
namespace {

using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::RecordsFile;

TEST(TaskSyncReads, RowsAndAbsentRows) {
  RecordsFile file;
  file.sql(R"sql(
    INSERT INTO task_sync_cursors (shared_project_id, downloaded_high_water, updated_at) VALUES ('b', 7, 9);
    INSERT INTO task_sync_reconstruction_state (shared_project_id, canonical_state, high_water, membership_generation,
      key_epoch, updated_at) VALUES ('b', '{}', 3, 2, 1, 9);
  )sql");
  auto done = file.db.with_connection([](storage::Connection& c) -> Result<void> {
    // The insert names only the key, downloaded_high_water and updated_at, so the two zeros
    // between 7 and 9 come from columns left out.
    EXPECT_THAT(read_task_sync_cursor_row(c, kTaskSyncCursorSelect, std::string_view("b")),
                HasValue(std::optional<TaskSyncCursor>({"b", 7, 0, 0, 9})));
    EXPECT_THAT(read_task_sync_cursor_row(c, kTaskSyncCursorSelect, std::string_view("none")), HasValue(std::nullopt));
    EXPECT_THAT(read_task_sync_inbox_row(c, kTaskSyncInboxSelect, std::string_view("b"), 1), HasValue(std::nullopt));
    EXPECT_THAT(read_reconstruction_state_row(c, kReconstructionStateSelect, std::string_view("b")),
                HasValue(std::optional<ReconstructionStateRow>({"b", "{}", 3, 2, 1, 9})));
    return {};
  });
  EXPECT_THAT(done, IsOk());
}

}  // namespace
}  // namespace qz::remote
