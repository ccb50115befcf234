// The task-sync journal on a real main database: cursors that never move
// back, journaling that repeats safely and refuses a disagreeing repeat,
// pages, acceptance, and actor sequence reservations.

#include "remote/store/task_sync_journal.hpp"

#include <gtest/gtest.h>

#include "storage/query/query.hpp"
#include "support/session_database.hpp"

namespace qz::remote {
namespace task_sync_journal_test {

constexpr char kBoard[] = "b-1";

// The same n gives an equal operation, which the repeat tests rely on; another n changes the id,
// the ciphertext and the actor sequence. operation(1) is op-1 with ciphertext c1 and actor
// sequence 1.
QueuedTaskSyncOperation operation(int n) {
  QueuedTaskSyncOperation op;
  op.shared_project_id = kBoard;
  op.operation_id = "op-" + std::to_string(n);
  op.actor_device_id = "dev-1";
  op.operation_class = "task.create";
  op.ciphertext = "c" + std::to_string(n);
  op.ciphertext_hash = "h";
  op.signature = "s";
  op.actor_sequence = n;
  op.membership_generation = 1;
  op.key_epoch = 1;
  return op;
}

// Success becomes an empty string, so one comparison covers both outcomes and a failed check
// prints the message.
std::string error_of(const Result<void>& result) { return result ? "" : result.error().display(); }

struct JournalTest : ::testing::Test {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  // Runs a query that yields one integer. A comparison works too, since SQLite returns it as 1 or
  // 0.
  std::int64_t count(const std::string& sql) {
    return database
        .with_connection([&](storage::Connection& c) -> Result<std::int64_t> {
          return storage::with_context(storage::query_one_value(c, sql, &storage::Row::int64), "");
        })
        .value();
  }
};

TEST_F(JournalTest, CursorsMoveOnlyForwardAndKeepTheirOrder) {
  // The two empty options leave the applied and acknowledged cursors as they are, here at 0 for a
  // board not seen before.
  auto first = advance_task_sync_cursor(database, kBoard, 0, std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (TaskSyncCursor{kBoard, 0, 0, 0, 5}));
  // The cases below all start from downloaded 9, applied 5 and acknowledged 0.
  ASSERT_TRUE(advance_task_sync_cursor(database, kBoard, 9, 5, std::nullopt, 6).has_value());
  struct Case {
    std::int64_t downloaded;
    std::optional<std::int64_t> applied;
    std::optional<std::int64_t> acknowledged;
    std::string expected;
  };
  // The rule is acknowledged <= applied <= downloaded, and none may go back. Against 9, 5 and 0: 8
  // is behind the download, applied 10 is past it, applied 4 is behind 5, and acknowledged 6 is
  // past applied 5. A negative number has its own message, not the one for moving back.
  const Case cases[] = {
      {8, std::nullopt, std::nullopt, "Database error: Task-sync cursor cannot move backwards."},
      {9, 10, std::nullopt, "Database error: Task-sync applied cursor is invalid."},
      {9, 4, std::nullopt, "Database error: Task-sync applied cursor is invalid."},
      {9, std::nullopt, 6, "Database error: Task-sync acknowledgement cursor is invalid."},
      {-1, std::nullopt, std::nullopt, "Database error: Task-sync cursor is invalid."},
  };
  for (const Case& c : cases) {
    auto moved = advance_task_sync_cursor(database, kBoard, c.downloaded, c.applied, c.acknowledged, 7);
    EXPECT_EQ(moved ? "" : moved.error().display(), c.expected) << c.downloaded;
  }
  // 7 has been downloaded but not applied, and only applied operations may be acknowledged.
  EXPECT_EQ(acknowledge_task_sync_cursor(database, kBoard, 7, 8).error().display(),
            "Database error: Task-sync acknowledgement cursor is invalid.");
  ASSERT_TRUE(acknowledge_task_sync_cursor(database, kBoard, 5, 8).has_value());
  // Acknowledging 5 again is accepted and still renews the time, from 8 to 9. The board's refused
  // moves above left 9 and 5 in place.
  EXPECT_EQ(acknowledge_task_sync_cursor(database, kBoard, 5, 9).value(), (TaskSyncCursor{kBoard, 9, 5, 5, 9}));
  // A board without a stored cursor reads as zeros, not as an error.
  EXPECT_EQ(load_task_sync_cursor(database, "other").value(), (TaskSyncCursor{"other", 0, 0, 0, 0}));
}

TEST_F(JournalTest, AnIdenticalRepeatIsStoredOnceAndADisagreeingOneIsRefused) {
  ASSERT_EQ(error_of(journal_inbox_operation(database, operation(1), 1, 10)), "");
  ASSERT_EQ(error_of(journal_inbox_operation(database, operation(1), 1, 11)), "");
  // The third repeat meets a row that has already been applied. It must leave that state alone, or
  // the operation would be pending again and be applied twice.
  db.sql("UPDATE task_sync_inbox SET state = 'applied'");
  ASSERT_EQ(error_of(journal_inbox_operation(database, operation(1), 1, 12)), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_sync_inbox WHERE state = 'applied'"), 1);

  auto other = operation(2);
  // Sequence 1 already belongs to op-1, so another operation cannot take it. The next check is the
  // reverse: op-1 is already stored at 1 and cannot appear at 2 as well.
  EXPECT_EQ(error_of(journal_inbox_operation(database, other, 1, 13)),
            "Database error: Task-sync inbox sequence conflicts with durable state.");
  EXPECT_EQ(error_of(journal_inbox_operation(database, operation(1), 2, 13)),
            "Database error: Task-sync inbox operation id conflicts with durable state.");
  // Server sequences start at 1, so 0 is refused before any comparison with stored rows could
  // matter.
  EXPECT_EQ(error_of(journal_inbox_operation(database, other, 0, 13)),
            "Database error: Task-sync inbox sequence is invalid.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_sync_inbox"), 1);
}

TEST_F(JournalTest, PendingPagesAreBoundedAndInSequenceOrder) {
  // Rows go in from 150 down to 1, so a page read in insertion order would begin with 150. There
  // are also more of them than the largest page holds.
  for (int s = 150; s >= 1; --s) ASSERT_EQ(error_of(journal_inbox_operation(database, operation(s), s, 1)), "");
  auto page = load_pending_inbox_operations(database, kBoard, 100);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), 100u);
  EXPECT_EQ(page->front().server_sequence, 1);
  EXPECT_EQ(page->back().server_sequence, 100);
  // Compares the whole operation, so a field lost on its way through the table would show here.
  EXPECT_EQ(page->front().operation, operation(1));
  // These are the values just outside the allowed 1 to 100. They are refused, not cut down to fit.
  for (const std::int64_t limit : {0, 101}) {
    EXPECT_EQ(load_pending_inbox_operations(database, kBoard, limit).error().display(),
              "Database error: Task-sync inbox request is outside its protocol bounds.");
    EXPECT_EQ(load_pending_outbox_operations(database, kBoard, limit).error().display(),
              "Database error: Task-sync outbox request is outside its protocol bounds.");
  }
}

// Operations queued in one second go out in the order their device made
// them, whatever their random ids: a move made right after a creation must
// not reach the cloud first.
TEST_F(JournalTest, OutboxRowsOfOneSecondKeepTheirActorOrder) {
  // The rows are written directly so the test can choose ids and times. op-c and op-a share second
  // 5, and their ids sort against their actor sequences 7 and 8. op-b is older but inserted last,
  // so neither id order nor insertion order gives the right answer.
  db.sql(
      "INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence, "
      "membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature, "
      "state, rejection_code, created_at, updated_at) VALUES "
      "('op-c', 'b-1', 'dev-1', 7, 1, 1, 2, 'task.create', 'c', 'h', 's', 'pending', '', 5, 5),"
      "('op-a', 'b-1', 'dev-1', 8, 1, 1, 2, 'task.position.set', 'c', 'h', 's', 'pending', '', 5, 5),"
      "('op-b', 'b-1', 'dev-1', 3, 1, 1, 2, 'task.create', 'c', 'h', 's', 'pending', '', 4, 4)");
  const auto pending = load_pending_outbox_operations(database, kBoard, 10).value();
  std::vector<std::string> order;
  for (const auto& op : pending) order.push_back(op.operation_id);
  EXPECT_EQ(order, (std::vector<std::string>{"op-b", "op-c", "op-a"}));
}

TEST_F(JournalTest, AnAcceptanceRepeatsOnlyWithItsOwnSequence) {
  // op-1 is waiting and op-2 has already been rejected, which gives the acceptance one row it may
  // change and one it may not.
  db.sql(
      "INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence, "
      "membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature, "
      "state, rejection_code, created_at, updated_at) VALUES "
      "('op-1', 'b-1', 'dev-1', 1, 1, 1, 2, 'task.create', 'c', 'h', 's', 'pending', '', 1, 1),"
      "('op-2', 'b-1', 'dev-1', 2, 1, 1, 2, 'task.create', 'c', 'h', 's', 'rejected', 'epoch_rotated', 1, 1)");
  ASSERT_EQ(load_pending_outbox_operations(database, kBoard, 10).value().size(), 1u);
  EXPECT_EQ(error_of(accept_outbox_operation(database, "op-1", 4, 2)), "");
  // Repeating the acceptance with the same server sequence succeeds, so a caller that did not
  // learn the first outcome can try again.
  EXPECT_EQ(error_of(accept_outbox_operation(database, "op-1", 4, 3)), "");
  const std::string conflict = "Database error: Task-sync outbox acceptance conflicts with durable state.";
  // All three refusals share one message: op-1 already holds sequence 4, op-2 was rejected, and
  // op-9 does not exist.
  EXPECT_EQ(error_of(accept_outbox_operation(database, "op-1", 5, 3)), conflict);
  EXPECT_EQ(error_of(accept_outbox_operation(database, "op-2", 5, 3)), conflict);
  EXPECT_EQ(error_of(accept_outbox_operation(database, "op-9", 5, 3)), conflict);
  EXPECT_TRUE(load_pending_outbox_operations(database, kBoard, 10).value().empty());
}

TEST_F(JournalTest, ARotationRetiresOnlyPendingRowsOfOtherCounters) {
  // The rotation goes to generation 2, epoch 2. "old" is behind in both counters and "half" only
  // in its epoch; "sent" is behind but already accepted, "new" matches, and "other" belongs to a
  // different board.
  db.sql(
      "INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence, "
      "membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature, "
      "state, rejection_code, created_at, updated_at) VALUES "
      "('old', 'b-1', 'dev-1', 1, 1, 1, 2, 'task.create', 'c', 'h', 's', 'pending', '', 1, 1),"
      "('half', 'b-1', 'dev-1', 2, 2, 1, 2, 'task.create', 'c', 'h', 's', 'pending', '', 1, 1),"
      "('sent', 'b-1', 'dev-1', 3, 1, 1, 2, 'task.create', 'c', 'h', 's', 'accepted', '', 1, 1),"
      "('new', 'b-1', 'dev-1', 4, 2, 2, 2, 'task.create', 'c', 'h', 's', 'pending', '', 1, 1),"
      "('other', 'b-2', 'dev-1', 5, 1, 1, 2, 'task.create', 'c', 'h', 's', 'pending', '', 1, 1)");
  // Generation 2 with epoch 1 is refused as a board state even though the row "half" carries those
  // numbers. Neither refusal touches a row, or the count of 2 below would be lower.
  for (auto [generation, epoch] : {std::pair{2, 1}, std::pair{0, 0}}) {
    auto refused = retire_rotated_outbox(database, kBoard, generation, epoch, 9);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "Database error: Task-sync rotation has invalid board state.");
  }
  // The result is the number of rows retired, here "old" and "half". One differing counter is
  // enough.
  EXPECT_EQ(retire_rotated_outbox(database, kBoard, 2, 2, 9).value(), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_sync_outbox WHERE state = 'rejected' AND rejection_code = "
                  "'epoch_rotated' AND updated_at = 9 AND operation_id IN ('old', 'half')"),
            2);
  // "new" and "other" are still pending.
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_sync_outbox WHERE state = 'pending'"), 2);
}

TEST_F(JournalTest, ReservationsNumberAboveTheStoredNextAndEveryQueuedOperation) {
  // The first reservation is stored, so the second goes on from 4 without reusing a number.
  EXPECT_EQ(reserve_actor_sequences(database, kBoard, "dev-1", 3).value(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(reserve_actor_sequences(database, kBoard, "dev-1", 2).value(), (std::vector<std::int64_t>{4, 5}));

  // The stored next number is moved back to 7 while the outbox holds 41. The higher of the two
  // decides, so 42 comes next; the row counts although it is already accepted, because its number
  // has been used.
  db.sql(
      "UPDATE task_sync_actor_sequences SET next_sequence = 7;"
      "INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence, "
      "membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature, "
      "state, rejection_code, created_at, updated_at) VALUES "
      "('op-41', 'b-1', 'dev-1', 41, 1, 1, 2, 'task.create', 'c', 'h', 's', 'accepted', '', 1, 1)");
  EXPECT_EQ(reserve_actor_sequences(database, kBoard, "dev-1", 1).value(), (std::vector<std::int64_t>{42}));

  // The largest 64-bit value ends in 807. Ten numbers from ...800 would run to ...809, so the
  // request must fail before the sum overflows.
  db.sql("UPDATE task_sync_actor_sequences SET next_sequence = 9223372036854775800");
  EXPECT_EQ(reserve_actor_sequences(database, kBoard, "dev-1", 10).error().display(),
            "Database error: Task-sync actor sequence is exhausted.");
  // The refused reservation left the stored number as it was; the comparison gives 1 when they are
  // equal.
  EXPECT_EQ(count("SELECT next_sequence = 9223372036854775800 FROM task_sync_actor_sequences"), 1);
  EXPECT_EQ(reserve_actor_sequences(database, kBoard, "dev-1", 0).error().display(),
            "Database error: Task-sync actor sequence reservation is invalid.");
}

}  // namespace task_sync_journal_test
}  // namespace qz::remote
