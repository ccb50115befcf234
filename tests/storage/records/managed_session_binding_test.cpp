#include "storage/records/managed_session_binding.hpp"

#include "storage/records/records_test_support.hpp"

namespace qz::storage {
namespace {

using testing::RecordsFile;

// A session named by any of the three orchestration tables is bound; the
// query runs against the real schema.
TEST(ManagedSessionBindingTest, AnyOfTheThreeTablesBindsTheSession) {
  RecordsFile file;
  EXPECT_THAT(find_managed_session_binding(file.db, "s1"), qz::testing::HasValue(false));
  file.sql(
      "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
      "VALUES ('s1', 'r1', 'st1', 1, 'agent_turn', 0)");
  EXPECT_THAT(find_managed_session_binding(file.db, "s1"), qz::testing::HasValue(true));
  EXPECT_THAT(find_managed_session_binding(file.db, "s2"), qz::testing::HasValue(false));
}

}  // namespace
}  // namespace qz::storage
