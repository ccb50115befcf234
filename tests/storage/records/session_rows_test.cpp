/*
 * Checks which sessions each listing returns and in what order, how a stored row becomes a
 * PersistedSession and then JSON, and what a damaged row does to a listing. The tests start from
 * the same six seeded sessions and change single columns with SQL where a case needs it. Listings
 * are compared by id alone, while one record is checked field by field.
 */
#include "storage/records/session_rows.hpp"

#include "core/json/json.hpp"
#include "storage/records/records_test_support.hpp"
#include "storage/records/session_rows_json.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

// Reduces a listing to its ids in order. A failed listing also yields an empty vector, but the
// EXPECT_TRUE has by then failed the test, so an error cannot pass for an empty list.
std::vector<std::string> ids(const Result<std::vector<PersistedSession>>& sessions) {
  std::vector<std::string> out;
  EXPECT_TRUE(sessions.has_value());
  if (sessions.has_value()) {
    for (const auto& s : *sessions) out.push_back(s.id);
  }
  return out;
}

// Creation and close times are deliberately out of step: no-cli was created before left-open but
// closed after it was created, so sorting by one time or the other gives different lists.
struct SessionListFile : RecordsFile {
  SessionListFile() {
    sql(R"sql(
      INSERT INTO sessions (id, name, project_path, status, created_at, cli_session_id, closed_at, was_open,
                            had_activity, team_role) VALUES
        ('closed-active', 'n', '/p', 'closed', '2024-01-01', 'cli-1', '2024-01-05', 0, 1, NULL),
        ('left-open', 'n', '/p', 'idle', '2024-01-04', 'cli-2', NULL, 1, 0, NULL),
        ('no-cli', 'n', '/p', 'closed', '2024-01-02', NULL, '2024-01-06', 0, 1, NULL),
        ('worker', 'n', '/p', 'idle', '2024-01-03', NULL, NULL, 1, 0, 'worker'),
        ('lead', 'n', '/q', 'closed', '2024-01-00', 'cli-3', '2024-01-03', 1, 0, 'lead'),
        ('idle-closed', 'n', '/p', 'closed', '2024-01-07', 'cli-4', '2024-01-08', 0, 0, NULL);
      INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES
        ('m1', 'left-open', 'user', 'hi', 't');
    )sql");
  }
};

// Filters and orders of the four listings: crashed excludes workers, the
// resumable ones need a CLI id and some work, never-closed rows sort by
// their creation time among the others' close times.
TEST(SessionRows, ListingsFilterAndOrder) {
  SessionListFile file;
  // The full listing goes by created_at, newest first, from 2024-01-07 down to 2024-01-00, and
  // ignores the close times.
  EXPECT_THAT(ids(list_session_rows(file.db)),
              ElementsAre("idle-closed", "left-open", "worker", "no-cli", "closed-active", "lead"));
  // was_open = 1 decides here, not the status: lead is listed although it is closed.
  EXPECT_THAT(ids(list_crashed_session_rows(file.db)), ElementsAre("lead", "left-open"));
  // closed-active sorts by its close time 2024-01-05, ahead of left-open with its creation time
  // 2024-01-04. left-open has had_activity = 0 and qualifies through its one stored message; lead
  // and idle-closed have a CLI id but neither sign of work.
  EXPECT_THAT(ids(list_recent_session_rows(file.db, 10)), ElementsAre("closed-active", "left-open"));
  // A negative limit means no limit, whereas 0 below returns nothing.
  EXPECT_THAT(ids(list_recent_session_rows(file.db, -1)), ElementsAre("closed-active", "left-open"));
  EXPECT_THAT(ids(list_recent_session_rows(file.db, 1)), ElementsAre("closed-active"));
  EXPECT_THAT(ids(list_recent_session_rows(file.db, 0)), ElementsAre());
  EXPECT_THAT(ids(list_project_session_history(file.db, "/q", 10)), ElementsAre());
  // Activity was all that lead lacked, so setting it brings the session into the history of /q.
  file.sql("UPDATE sessions SET had_activity = 1 WHERE id = 'lead'");
  EXPECT_THAT(ids(list_project_session_history(file.db, "/q", 10)), ElementsAre("lead"));
}

TEST(SessionRows, RecordFieldsAndWireForm) {
  SessionListFile file;
  file.sql(
      "UPDATE sessions SET model = 'm', goal_pinned = 5, is_pinned = 1, auto_continue = 0, base_tree_sha = 't' "
      "WHERE id = 'left-open'");
  auto all = list_session_rows(file.db);
  ASSERT_TRUE(all.has_value());
  // Index 1 is left-open in the creation order checked above. The reference points into all, which
  // must stay alive while it is used.
  const PersistedSession& open = (*all)[1];
  EXPECT_TRUE(open.has_stored_messages);
  // The column holds 5: a non-zero number reads as true and is written to JSON as true, not as 5.
  EXPECT_TRUE(open.goal_pinned);
  EXPECT_EQ(open.agent_id, "claude_code");
  EXPECT_EQ(open.isolation, "shared");
  EXPECT_EQ(json::encode_text(open),
            R"({"id":"left-open","name":"n","project_path":"/p","status":"idle","created_at":"2024-01-04",)"
            R"("model":"m","icon_index":0,"cli_session_id":"cli-2","closed_at":null,"has_stored_messages":true,)"
            R"("agent_id":"claude_code","goal_summary":null,"goal_pinned":true,"is_pinned":true,)"
            R"("auto_continue":false,"last_finished_at":null,"last_seen_at":null,"isolation":"shared",)"
            R"("worktree_path":null,"branch":null,"base_tree_sha":"t","had_activity":false,"team_role":null})");
  EXPECT_FALSE((*all)[0].has_stored_messages);
}

// One damaged row fails the whole listing; no partial list.
TEST(SessionRows, DamagedRowFailsTheListing) {
  SessionListFile file;
  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit integer can hold. The read
  // reports it instead of wrapping it to 0.
  file.sql("UPDATE sessions SET icon_index = 4294967296 WHERE id = 'worker'");
  EXPECT_THAT(list_session_rows(file.db),
              HasError(db_error("Row error: Integer 4294967296 out of range at index: 6, name: icon_index")));
  RecordsFile empty;
  EXPECT_THAT(ids(list_session_rows(empty.db)), ElementsAre());
}

}  // namespace
}  // namespace qz::storage
