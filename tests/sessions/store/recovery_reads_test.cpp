// The session reads of the recovery ownership transfer.
#include "sessions/store/recovery_reads.hpp"
#include "support/records_file.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

TEST(RecoveryReads, RowsAbsentRowsAndReadFailures) {
  RecordsFile file;
  file.session("src");
  // The value 2 in both flags checks that the source row's booleans are read by truth and not by
  // comparison with 1: the read below expects both to be true.
  file.sql("UPDATE sessions SET is_pinned = 2, was_open = 2, cli_session_id = 'cli'");
  auto done = file.db.with_connection([](storage::Connection& c) -> Result<void> {
    // A missing row is a successful read holding nullopt, so a caller can tell an absent session
    // from a failed query.
    EXPECT_THAT(read_recovery_target(c, "nope"), HasValue(std::nullopt));
    auto identity = read_recovery_source_identity(c, "src");
    EXPECT_THAT(identity, HasValue(std::optional<RecoverySourceIdentity>({"cli", true, false})));
    auto source = read_recovery_source_row(c, "src");
    EXPECT_TRUE(source.has_value() && source->has_value() && (*source)->was_open && (*source)->is_pinned);
    EXPECT_TRUE(read_recovery_target(c, "src").has_value());
    return {};
  });
  ASSERT_THAT(done, IsOk());
  // SQLite keeps a blob as a blob even in a text column, so reading isolation as text now fails.
  // The index 1 in the expected error counts from 0.
  file.sql("UPDATE sessions SET isolation = X'00'");
  auto failed = file.db.with_connection([](storage::Connection& c) -> Result<void> {
    auto source = read_recovery_source_row(c, "src");
    // The wrapping adds the session id to the error and happens inside the callback, whose result
    // with_connection passes on.
    if (!source.has_value()) return fail(recovery_source_read_error("src", source.error()));
    return {};
  });
  EXPECT_THAT(
      failed,
      HasError(db_error("Read recovery source src failed: Invalid column type Blob at index: 1, name: isolation")));
}

}  // namespace
}  // namespace qz::sessions
