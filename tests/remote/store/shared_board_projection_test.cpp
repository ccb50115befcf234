// A board's projection on a real main database: the folder rewritten whole
// with its device-local session ids kept, everything refused before anything
// changes, and the rows a new generation, epoch or high water leaves behind
// settled in the same transaction.

#include "remote/store/shared_board_projection.hpp"

#include <gtest/gtest.h>

#include "project_tasks/store/project_tasks.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "storage/query/query.hpp"
#include "support/session_database.hpp"

namespace qz::remote {
namespace shared_board_projection_test {

constexpr char kBoard[] = "b-1";
constexpr char kPath[] = "shared-board:b-1";

// One argument sets both the membership generation and the key epoch, so a board made here has the
// two equal. board(2, 2) stands for generation 2, epoch 2, with server operations up to sequence 2
// included.
storage::SharedTaskBoardBinding board(std::int64_t generation = 1, std::int64_t high_water = 0) {
  storage::SharedTaskBoardBinding b;
  b.shared_project_id = kBoard;
  b.board_path = kPath;
  b.board_title = "Board";
  b.role = "editor";
  b.state = "active";
  b.membership_generation = generation;
  b.key_epoch = generation;
  b.last_server_sequence = high_water;
  b.created_at = 10;
  b.updated_at = 20;
  return b;
}

// The counters are copied from the binding, so state and binding agree. A test that changes the
// binding must do so before it calls this, or the two would differ.
TaskSyncReconstructionState state_of(const storage::SharedTaskBoardBinding& b, std::string text = "{\"tasks\":{}}") {
  return {b.shared_project_id, std::move(text), b.last_server_sequence, b.membership_generation, b.key_epoch, 20};
}

// The path defaults to the board's own folder; the refusal cases pass another one to make a row
// that does not belong. The title is built from t.id because id has already been moved from.
project_tasks::ProjectTask row(std::string id, std::int64_t order, std::string path = kPath) {
  project_tasks::ProjectTask t;
  t.id = std::move(id);
  t.project_path = std::move(path);
  t.title = "Task " + t.id;
  t.status = "todo";
  t.order_index = order;
  return t;
}

// The actor sequence is ten times the generation, so two operations of generation 1 both carry 10.
// Tests that depend on the number set it themselves afterwards.
QueuedTaskSyncOperation queued(std::string id, std::int64_t generation) {
  QueuedTaskSyncOperation op;
  op.shared_project_id = kBoard;
  op.operation_id = std::move(id);
  op.actor_device_id = "dev";
  op.operation_class = "task.fields.patch";
  op.ciphertext = "c";
  op.ciphertext_hash = "h";
  op.signature = "s";
  op.actor_sequence = generation * 10;
  op.membership_generation = generation;
  op.key_epoch = generation;
  return op;
}

// GoogleTest builds a new fixture for each test, so no rows carry over. db is declared first
// because the reference below it is taken from it.
struct ProjectionTest : ::testing::Test {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  std::vector<project_tasks::ProjectTask> folder() {
    return project_tasks::list_project_task_rows(database, kPath).value();
  }
  // Joins the states of a table's rows in insertion order, such as "applied,applied,pending".
  // group_concat gives NULL for an empty table, which COALESCE turns into an empty string. The
  // table name is put into the text because SQL cannot bind a name as a parameter.
  std::string states(std::string_view table) {
    return database
        .with_connection([&](storage::Connection& c) -> Result<std::string> {
          return storage::with_context(
              storage::query_one_value(c,
                                       "SELECT COALESCE(group_concat(state, ','), '') FROM (SELECT state FROM " +
                                           std::string(table) + " ORDER BY rowid)",
                                       &storage::Row::text),
              "");
        })
        .value();
  }
};

// The session that completed a task is this device's own: a row that
// carries one keeps it, a done row without one keeps the stored one, and a
// task that is not done has none.
TEST_F(ProjectionTest, TheFolderIsRewrittenWholeAndKeepsEachTasksLocalSession) {
  const auto b = board();
  ASSERT_TRUE(persist_board_reconstruction(database, b, {row("t1", 0), row("t2", 1), row("t4", 2)}, state_of(b))
                  .has_value());
  db.sql("UPDATE project_tasks SET completed_session_id = 'session-9'");
  // This row is done but names no session, so it must take over the stored session-9. t2 below is
  // done and names session-10, which must win over the stored one.
  project_tasks::ProjectTask done = row("t1", 1);
  done.status = "done";
  project_tasks::ProjectTask own = row("t2", 2);
  own.status = "done";
  own.completed_session_id = "session-10";
  ASSERT_TRUE(persist_board_reconstruction(database, b, {row("t3", 0), done, own, row("t4", 3)}, state_of(b))
                  .has_value());
  const auto rows = folder();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, "t3");
  EXPECT_EQ(rows[0].completed_session_id, "");
  EXPECT_EQ(rows[1].id, "t1");
  EXPECT_EQ(rows[1].completed_session_id, "session-9");
  EXPECT_EQ(rows[2].completed_session_id, "session-10");
  EXPECT_EQ(rows[3].completed_session_id, "");
  EXPECT_EQ(storage::load_shared_task_boards(database).value().at(0).created_at, 10);
}

TEST_F(ProjectionTest, ARefusedWriteLeavesEverythingAsItWas) {
  const auto b = board();
  ASSERT_TRUE(persist_board_reconstruction(database, b, {row("t1", 0)}, state_of(b)).has_value());
  // This row lives in another folder and exists only so that the second case can collide with its
  // id.
  ASSERT_TRUE(project_tasks::upsert_project_task(database, row("local", 0, "/elsewhere")).has_value());
  struct Case {
    const char* name;
    std::vector<project_tasks::ProjectTask> rows;
    std::optional<std::string> expected_state;
    std::string expected;
  };
  // The first three cases go through the reconstruction write, the last through the local mutation
  // because it alone sets an expected state. That state differs from the stored {"tasks":{}} by a
  // single space, which is enough to be refused: equal JSON with other bytes counts as a change.
  const Case cases[] = {
      {"other folder's row",
       {row("t2", 0, "/repo")},
       std::nullopt,
       "Database error: Shared-board projection task has an unexpected local path."},
      {"id of another folder",
       {row("local", 0)},
       std::nullopt,
       "Database error: A shared-board task id conflicts with a task in another local project."},
      {"one id twice",
       {row("t2", 0), row("t2", 1)},
       std::nullopt,
       "Database error: Insert shared-board projection task: "},
      {"state moved",
       {row("t2", 0)},
       std::string("{\"tasks\":{} }"),
       "Database error: The shared task board changed locally; refresh it and retry the edit."},
  };
  for (const Case& c : cases) {
    auto written = c.expected_state ? persist_local_board_mutation(database, b, c.rows, state_of(b),
                                                                   {{queued("op", 1)}, 5}, c.expected_state)
                                    : persist_board_reconstruction(database, b, c.rows, state_of(b));
    ASSERT_FALSE(written.has_value()) << c.name;
    // Only the start is compared, as the duplicate id message goes on with text from the database.
    EXPECT_EQ(written.error().display().substr(0, c.expected.size()), c.expected) << c.name;
    ASSERT_EQ(folder().size(), 1u) << c.name;
    EXPECT_EQ(folder()[0].id, "t1");
  }
  // The last case also carried an operation to queue. An empty outbox shows that it was refused
  // along with the rows.
  EXPECT_EQ(states("task_sync_outbox"), "");
}

// An edit signs with numbers it only read and claims them in the commit that
// queues it: numbers another change took meanwhile refuse the whole write.
TEST_F(ProjectionTest, ALocalMutationClaimsItsActorSequencesInItsOwnCommit) {
  auto b = board(1, 0);
  ASSERT_TRUE(persist_board_reconstruction(database, b, {row("t1", 0)}, state_of(b)).has_value());
  // Replaces the sequence that queued() sets with the numbers given, one operation for each, so
  // the write claims exactly what the test read.
  auto ops_at = [](std::vector<std::int64_t> numbers) {
    QueuedOperations ops{{}, 5};
    for (std::int64_t n : numbers) {
      QueuedTaskSyncOperation op = queued("op-" + std::to_string(n), 1);
      op.actor_sequence = n;
      ops.operations.push_back(op);
    }
    return ops;
  };
  const auto read = peek_actor_sequences(database, kBoard, "dev", 2).value();
  ASSERT_EQ(read, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(peek_actor_sequences(database, kBoard, "dev", 2).value(), read);  // reading stores nothing
  // Committing operations 1 and 2 is what uses up the numbers, so the next peek begins at 3.
  ASSERT_TRUE(persist_local_board_mutation(database, b, {row("t1", 0)}, state_of(b), ops_at(read), std::nullopt)
                  .has_value());
  EXPECT_EQ(peek_actor_sequences(database, kBoard, "dev", 1).value(), (std::vector<std::int64_t>{3}));

  // Another change reserves 3 between the read and the commit.
  const auto stale = peek_actor_sequences(database, kBoard, "dev", 1).value();
  // The reservation returns the same number the peek saw, which proves that the peek held nothing
  // back for its reader.
  ASSERT_EQ(reserve_actor_sequences(database, kBoard, "dev", 1).value(), stale);
  // The refused write carries t2 in place of t1. Finding t1 in the folder and only the two earlier
  // operations in the outbox shows that neither half was kept.
  auto refused = persist_local_board_mutation(database, b, {row("t2", 0)}, state_of(b), ops_at(stale), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Database error: The shared task board changed locally; refresh it and retry the edit.");
  EXPECT_EQ(states("task_sync_outbox"), "pending,pending");
  EXPECT_EQ(folder()[0].id, "t1");
}

TEST_F(ProjectionTest, AnApplicationMarksItsInboxRowsAndMovesTheAppliedCursorWithinRange) {
  auto b = board(1, 0);
  ASSERT_TRUE(persist_board_reconstruction(database, b, {}, state_of(b)).has_value());
  for (int s = 1; s <= 3; ++s) {
    auto op = queued("in-" + std::to_string(s), 1);
    ASSERT_TRUE(journal_inbox_operation(database, op, s, 1).has_value());
  }
  // Set before state_of(b) runs, so that binding, state and the application {2, 30} all name
  // sequence 2.
  b.last_server_sequence = 2;
  // Journaling the three rows did not move the download cursor, which is still 0. Applying up to 2
  // would put the applied cursor ahead of it.
  EXPECT_EQ(persist_inbox_application(database, b, {}, state_of(b), {2, 30}).error().display(),
            "Database error: Task-sync inbox apply cursor is invalid.");  // nothing downloaded yet
  ASSERT_TRUE(advance_task_sync_cursor(database, kBoard, 3, std::nullopt, std::nullopt, 1).has_value());
  ASSERT_TRUE(persist_inbox_application(database, b, {row("t1", 0)}, state_of(b), {2, 30}).has_value());
  // The application reaches sequence 2, so rows 1 and 2 are marked and row 3 waits for a later
  // one.
  EXPECT_EQ(states("task_sync_inbox"), "applied,applied,pending");
  EXPECT_EQ(load_task_sync_cursor(database, kBoard).value().applied_high_water, 2);
  // The binding still stands at 2, so an application that names 1 does not match it.
  EXPECT_EQ(persist_inbox_application(database, b, {}, state_of(b), {1, 30}).error().display(),
            "Database error: Task-sync reconstruction application does not match the shared board binding.");
}

TEST_F(ProjectionTest, ANewGenerationSettlesWhatTheOldOneLeftPending) {
  auto b = board(1, 0);
  ASSERT_TRUE(
      persist_local_board_mutation(database, b, {row("t1", 0)}, state_of(b), {{queued("old-edit", 1)}, 5}, std::nullopt)
          .has_value());
  for (int s = 1; s <= 3; ++s) {
    // Rows 1 and 2 belong to generation 1 and row 3 to generation 2, so row 3 must outlive the
    // change of generation.
    ASSERT_TRUE(journal_inbox_operation(database, queued("in-" + std::to_string(s), s == 3 ? 2 : 1), s, 1).has_value());
  }
  // A re-bootstrap at generation 2 whose snapshot already includes sequence 2.
  b = board(2, 2);
  auto written = persist_board_reconstruction(database, b, {row("t1", 0)}, state_of(b));
  ASSERT_TRUE(written.has_value()) << written.error().display();
  // The one dropped edit is old-edit, queued under generation 1. It becomes "rejected" and stays
  // in the table, but is no longer offered for sending.
  EXPECT_EQ(written->dropped_local_edits, 1);
  // Rows 1 and 2 are of the old generation and also within the snapshot's sequence 2. Row 3 is
  // neither, so it stays pending.
  EXPECT_EQ(written->quarantined_inbox_rows, 2);
  EXPECT_EQ(states("task_sync_outbox"), "rejected");
  EXPECT_EQ(states("task_sync_inbox"), "quarantined,quarantined,pending");
  EXPECT_TRUE(load_pending_outbox_operations(database, kBoard, 10).value().empty());
}

}  // namespace shared_board_projection_test
}  // namespace qz::remote
