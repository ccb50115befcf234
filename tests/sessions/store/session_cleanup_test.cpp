// The start-up clean-up of session rows.
#include "sessions/store/session_cleanup.hpp"
#include "support/records_file.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

TEST(SessionCleanup, OrphanedConnectedSessionsCloseUnlessMarkedOpen) {
  RecordsFile file;
  file.session("a");
  file.session("b");
  file.session("c");
  // Gives one row for each outcome: a is connected and not marked open, b is connected and marked
  // open, c stays closed as inserted.
  file.sql("UPDATE sessions SET status = 'connected' WHERE id IN ('a', 'b'); UPDATE sessions SET was_open = 1 WHERE id = 'b'");
  // The result counts the rows changed, here a alone.
  EXPECT_THAT(close_orphaned_connected_sessions(file.db, "T"), HasValue(1u));
  EXPECT_THAT(file.rows("SELECT id, status, closed_at FROM sessions ORDER BY id"),
              ElementsAre("a|closed|T", "b|connected|NULL", "c|closed|NULL"));
  // A second run finds nothing to close, so a keeps the closing time T.
  EXPECT_THAT(close_orphaned_connected_sessions(file.db, "T2"), HasValue(0u));
}

}  // namespace
}  // namespace qz::sessions
