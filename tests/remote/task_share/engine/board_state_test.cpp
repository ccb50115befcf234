// The board's capacity, actor sequence runs and the decrypted-board rows.

#include <gtest/gtest.h>

#include "remote/task_share/engine/actor_sequences.hpp"
#include "remote/task_share/engine/board_capacity.hpp"
#include "remote/task_share/engine/board_fixture.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/decrypted_board_rows.hpp"

namespace qz::remote {
namespace {

// Ids rise from 1, as the canonical form requires, and one-character positions and titles keep
// each task near its smallest size. The creating operations are numbered from 1001.
TaskSyncV2Snapshot board_of(unsigned tasks) {
  std::vector<TaskSyncV2StateTask> entries;
  for (unsigned i = 1; i <= tasks; ++i) {
    entries.push_back({testing::created_task(testing::uuid(i), "a", "t"),
                       testing::writers_all(testing::kDeviceA, testing::uuid(1000 + i))});
  }
  return testing::snapshot_of(std::move(entries));
}

TEST(BoardCapacity, TheStateIsRefusedBeforeItOutgrowsItsSnapshot) {
  // Subtracting the empty board removes the envelope and leaves the bytes that one task adds.
  const std::size_t one = *encoded_board_state_size(board_of(1)) - *encoded_board_state_size(board_of(0));
  EXPECT_GT(one, 2600U);  // so some 74 bare tasks fill the snapshot
  EXPECT_TRUE(require_board_capacity(board_of(60)).has_value());
  // 80 tasks of more than 2600 bytes come to over 208000, past the 196568 bytes a snapshot may
  // hold.
  const TaskSyncV2Snapshot full = board_of(80);
  // The size is still computed for a board too large to encode. canonical_state_bytes answers such
  // a board with the general schema text, while the capacity check gives a message that names the
  // size.
  const std::size_t size = *encoded_board_state_size(full);
  EXPECT_GT(size, 196568U);
  EXPECT_EQ(canonical_state_bytes(full).error(), kClosedSchemaError);
  auto refused = require_board_capacity(full);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("The shared task board is full: ", 0), 0U);
  EXPECT_NE(refused.error().find(std::to_string(size)), std::string::npos);
}

TEST(ActorSequences, RunsEnumerateAndSaturate) {
  EXPECT_EQ(enumerate_actor_sequences(1, 3), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(enumerate_actor_sequences(1, 0), std::vector<std::int64_t>{});
  // Leaves room for two values, INT64_MAX - 1 and INT64_MAX. Enumerating three therefore fails as
  // a whole and returns no partial list.
  constexpr std::int64_t kNearEnd = INT64_MAX - 1;
  EXPECT_EQ(enumerate_actor_sequences(kNearEnd, 3).error(), "Task-sync actor sequence is exhausted.");
  // The same run taken step by step yields its two valid values first and fails only on the third;
  // each call advances the run.
  ActorSequenceRun run{.base = kNearEnd, .next_offset = 0, .count = 3};
  EXPECT_EQ(*next_actor_sequence(run), kNearEnd);
  EXPECT_EQ(*next_actor_sequence(run), INT64_MAX);
  EXPECT_FALSE(next_actor_sequence(run).has_value());
  // An offset of 2^63 does not fit a signed 64-bit number, so it is refused with its own text
  // although it lies below the count and the base is 0.
  ActorSequenceRun far{.base = 0, .next_offset = 1ULL << 63U, .count = UINT64_MAX};
  EXPECT_EQ(next_actor_sequence(far).error(), "Task-sync sequence offset is invalid.");
}

TEST(DecryptedBoardRows, LiveTasksInBoardOrderWithTheirLocalMedia) {
  TaskSyncV2BoardState state;
  // The writer map stays empty because rebuilding rows does not need it.
  auto add = [&](unsigned n, std::string position, bool tombstone) {
    TaskSyncV2Projection task = testing::created_task(testing::uuid(n), std::move(position), "t");
    task.tombstone = tombstone;
    state.emplace(task.id, TaskSyncV2StateTask{task, {}});
  };
  // Tasks 2 and 3 share position "b" and are told apart by id, so 2 comes first although it is
  // added later. Task 4 would lead with "a", but its tombstone drops it before indexes are given
  // out, and task 2 gets index 0.
  add(3, "b", false);
  add(2, "b", false);
  add(1, "c", false);
  add(4, "a", true);
  // Only task 1 has local media. Its JSON texts reach the row unchanged, while a task without an
  // entry gets an empty list.
  LocalTaskMediaMap media{{testing::uuid(1), {R"(["i.png"])", R"(["f.pdf"])", ""}}};
  auto rows = rebuild_local_board_tasks(state, "/boards/one", media);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 3U);
  EXPECT_EQ((*rows)[0].id, testing::uuid(2));
  EXPECT_EQ((*rows)[1].id, testing::uuid(3));
  EXPECT_EQ((*rows)[2].id, testing::uuid(1));
  EXPECT_EQ((*rows)[0].order_index, 0);
  EXPECT_EQ((*rows)[0].images, "[]");
  EXPECT_EQ((*rows)[2].images, R"(["i.png"])");
  EXPECT_EQ((*rows)[2].attachments, R"(["f.pdf"])");
  EXPECT_EQ((*rows)[2].project_path, "/boards/one");
  EXPECT_TRUE((*rows)[2].completed_session_id.empty());
}

// The session that completed a task here is this device's own: it stays on
// the row whatever the board does with the task, a reopening by another
// device included.
TEST(DecryptedBoardRows, TheLocalCompletingSessionSurvivesEveryRewrite) {
  const LocalTaskMediaMap media{{testing::uuid(1), {"[]", "[]", "session-7"}}};
  for (const char* status : {"done", "todo", "review"}) {
    // A fresh task each time, so the status is the only thing that differs between the rounds.
    TaskSyncV2Projection task = testing::created_task(testing::uuid(1), "a", "t");
    task.status = status;
    auto row = project_decrypted_board_task(task, 0, "/p", media);
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(row->completed_session_id, "session-7") << status;
  }
}

TEST(DecryptedBoardRows, ConvertedValuesKeepTheirOwnTexts) {
  struct Case {
    std::function<void(TaskSyncV2Projection&)> change;
    std::string_view error;  // empty: converted
  };
  // Times fail in two stages with different texts. 2^63 does not fit a signed 64-bit number; 2^53
  // does, but exceeds the largest accepted value, 2^53 - 1, which the third case converts. The
  // specification is one byte longer than 128 KiB.
  const Case cases[] = {
      {[](auto& t) { t.completed_at = 1ULL << 63U; }, "The decrypted task board has an invalid completion time."},
      {[](auto& t) { t.completed_at = 1ULL << 53U; }, "A task has an invalid completion time for encrypted sharing."},
      {[](auto& t) { t.completed_at = 9007199254740991ULL; }, ""},
      {[](auto& t) { t.completion_percent = 101; },
       "A task has an invalid completion percentage for encrypted sharing."},
      {[](auto& t) { t.created_at = 1ULL << 63U; }, "The decrypted task board has an invalid creation time."},
      {[](auto& t) { t.status = "archived"; }, "Every task on a shared board must use a current board status."},
      {[](auto& t) { t.spec = std::string(131073, 's'); },
       "A task's specification is too large for encrypted sharing."},
  };
  for (const Case& c : cases) {
    TaskSyncV2Projection task = testing::created_task(testing::uuid(1), "a", "t");
    // Applied to an otherwise valid task, so the text that comes back belongs to this one change.
    c.change(task);
    auto row = project_decrypted_board_task(task, 0, "/p", {});
    if (c.error.empty()) {
      EXPECT_TRUE(row.has_value());
    } else {
      EXPECT_EQ(row.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace qz::remote
