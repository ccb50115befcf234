// Session digests.
#include "changelog/store/session_digests.hpp"
#include "support/records_file.hpp"

namespace qz::changelog {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

// A session has one current digest: each upsert replaces the text, time and turn number of the one
// before.
TEST(SessionDigests, UpsertReadAndCascade) {
  RecordsFile file;
  file.session("s");
  // No digest yet is a successful read with an empty optional, not an error.
  EXPECT_THAT(get_session_digest_row(file.db, "s"), HasValue(std::nullopt));
  EXPECT_THAT(upsert_session_digest(file.db, "s", "first", "t1", 3), IsOk());
  EXPECT_THAT(upsert_session_digest(file.db, "s", "second", "t2", 7), IsOk());
  EXPECT_THAT(get_session_digest_row(file.db, "s"), HasValue(std::optional<SessionDigest>({"s", "second", "t2", 7})));
  // A later write stands, even one that covers fewer turns.
  EXPECT_THAT(upsert_session_digest(file.db, "s", "stale", "t3", 3), IsOk());
  EXPECT_THAT(get_session_digest_row(file.db, "s"), HasValue(std::optional<SessionDigest>({"s", "stale", "t3", 3})));
  // The foreign key refuses a digest for a session that does not exist.
  EXPECT_THAT(upsert_session_digest(file.db, "nope", "d", "t", 0),
              HasError(db_error("Upsert session digest failed: FOREIGN KEY constraint failed")));
  // Only the session is deleted here; its digest goes with it through the cascade.
  file.sql("DELETE FROM sessions");
  EXPECT_THAT(get_session_digest_row(file.db, "s"), HasValue(std::nullopt));
}

}  // namespace
}  // namespace qz::changelog
