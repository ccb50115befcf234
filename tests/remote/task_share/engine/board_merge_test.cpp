/*
 * Checks that applying operations to a board state gives one result whatever their order, and that
 * outdated operations change nothing. Each test copies a base state of two created tasks, derives
 * events from tasks in that state and feeds them to apply_operation_to_state. The first test
 * compares whole states by their canonical text; the second follows one task through a chain of
 * operations, so its steps depend on the order in which they stand.
 */
#include "remote/task_share/engine/board_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "remote/task_share/engine/board_fixture.hpp"
#include "remote/task_share/engine/closed_schema.hpp"

namespace qz::remote {
namespace {

using Fields = std::vector<std::string>;
using testing::kDeviceA;
using testing::kDeviceB;
using testing::uuid;

const std::string kFirst = uuid(1);
const std::string kSecond = uuid(2);

// The last character of each id supplies the position and title, so uuid(1) gives "a1" and "Task
// 1". The operation number follows the state's size, 100 and then 101, because each event is built
// before it is applied.
TaskSyncV2BoardState two_created_tasks() {
  TaskSyncV2BoardState state;
  for (const std::string& id : {kFirst, kSecond}) {
    TaskSyncV2Event create =
        testing::create_event(testing::created_task(id, "a" + id.substr(35), "Task " + id.substr(35)), kDeviceA,
                              uuid(100 + static_cast<unsigned>(state.size())));
    EXPECT_EQ(apply_operation_to_state(state, create), MergeOutcome::kApplied);
  }
  return state;
}

// The snapshot arguments other than the state are constant, so two texts differ only if the tasks
// do.
std::string state_text(const TaskSyncV2BoardState& state) {
  auto text = canonical_state_bytes(snapshot_of_state(std::string(testing::kBoard), 0, 1, 1, state));
  EXPECT_TRUE(text.has_value());
  return *text;
}

TEST(BoardMerge, SixOperationsOfTwoDevicesConvergeInEveryOrder) {
  const TaskSyncV2BoardState base = two_created_tasks();
  const TaskSyncV2StateTask& first = base.at(kFirst);
  const TaskSyncV2StateTask& second = base.at(kSecond);
  const Fields all(kVersionedTaskFields.begin(), kVersionedTaskFields.end());
  // All six derive from the base state and not from each other, as if neither device had seen the
  // other's work. updatedAt is written by three operations on the first task, so it is contested
  // at versions 2, 2 and 3.
  const std::array<TaskSyncV2Event, 6> operations = {
      // Concurrent title patches at one version: the greater device wins.
      testing::derived_event(first, "task.fields.patch", {"title", "updatedAt"}, 2, kDeviceA, uuid(201),
                             [](auto& p) { p.task.title = "A's title", p.task.updated_at = 2001; }),
      testing::derived_event(first, "task.fields.patch", {"title", "updatedAt"}, 2, kDeviceB, uuid(202),
                             [](auto& p) { p.task.title = "B's title", p.task.updated_at = 2002; }),
      testing::derived_event(
          first, "task.workflow.set",
          {"completedAt", "completionNote", "completionPercent", "status", "statusChangedAt", "updatedAt"}, 3, kDeviceA,
          uuid(203), [](auto& p) { p.task.status = "done", p.task.completed_at = 3; }),
      // A delete and a later patch of the same generation; then a restore.
      testing::derived_event(second, "task.delete", {"tombstone", "updatedAt"}, 2, kDeviceA, uuid(204),
                             [](auto& p) { p.task.tombstone = true, p.task.updated_at = 2004; }),
      testing::derived_event(second, "task.fields.patch", {"details", "updatedAt"}, 3, kDeviceB, uuid(205),
                             [](auto& p) { p.task.details = "later", p.task.updated_at = 2005; }),
      testing::derived_event(second, "task.restore", all, 4, kDeviceB, uuid(206),
                             [](auto& p) {
                               // The base copy of this task has no tombstone, so the restore
                               // carries a live task with all fields at version 4. Moving from
                               // generation 1 to 2 is what lets it prevail over the delete and the
                               // patch, both made for generation 1.
                               p.previous_generation = 1;
                               p.task.generation = 2;
                               p.task.title = "Restored";
                             }),
  };
  // Must start ascending: std::next_permutation returns false on wrapping back to sorted order, so
  // only this start visits all 6! = 720 orders.
  std::array<std::size_t, 6> order = {0, 1, 2, 3, 4, 5};
  std::string expected;
  int orders = 0;
  do {
    TaskSyncV2BoardState state = base;
    // Asks only that no error occurs, since the outcome depends on the order: a delete that
    // arrives after the restore is superseded, one before it is not.
    for (std::size_t index : order) ASSERT_TRUE(apply_operation_to_state(state, operations[index]).has_value());
    const std::string text = state_text(state);
    if (expected.empty()) expected = text;
    ASSERT_EQ(text, expected) << "order " << orders;
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 720);

  // The loop shows that the orders agree with each other; this single pass pins down what they
  // agree on.
  TaskSyncV2BoardState state = base;
  for (const TaskSyncV2Event& operation : operations)
    ASSERT_TRUE(apply_operation_to_state(state, operation).has_value());
  EXPECT_EQ(state.at(kFirst).task.title, "B's title");
  EXPECT_EQ(state.at(kFirst).task.status, "done");
  EXPECT_EQ(state.at(kSecond).task.generation, 2U);
  EXPECT_EQ(state.at(kSecond).task.title, "Restored");
  EXPECT_FALSE(state.at(kSecond).task.tombstone);
}

TEST(BoardMerge, SupersededOperationsLeaveTheStateAlone) {
  const TaskSyncV2BoardState base = two_created_tasks();
  const TaskSyncV2StateTask& first = base.at(kFirst);
  TaskSyncV2BoardState state = base;
  // Comes from the greater device, yet a create for a task that already exists loses whoever sends
  // it.
  const TaskSyncV2Event create_again = testing::create_event(first.task, kDeviceB, uuid(300));
  EXPECT_EQ(apply_operation_to_state(state, create_again), MergeOutcome::kSuperseded);

  const auto patch = testing::derived_event(first, "task.fields.patch", {"title", "updatedAt"}, 2, kDeviceA, uuid(301),
                                            [](auto& p) { p.task.title = "Patched"; });
  EXPECT_EQ(apply_operation_to_state(state, patch), MergeOutcome::kApplied);
  EXPECT_EQ(apply_operation_to_state(state, patch), MergeOutcome::kApplied);  // equal keys apply again
  EXPECT_EQ(state.at(kFirst).task.title, "Patched");

  // A patch for an id that the board does not hold is reported as superseded, not as an error, and
  // creates no task.
  TaskSyncV2StateTask unknown = first;
  unknown.task.id = uuid(3);
  const auto orphan = testing::derived_event(unknown, "task.fields.patch", {"title", "updatedAt"}, 2, kDeviceA,
                                             uuid(302), [](auto&) {});
  EXPECT_EQ(apply_operation_to_state(state, orphan), MergeOutcome::kSuperseded);

  // Title stored at a higher version, updatedAt at a lower one: only updatedAt moves.
  const auto title_high = testing::derived_event(state.at(kFirst), "task.fields.patch", {"title", "updatedAt"}, 9,
                                                 kDeviceA, uuid(303), [](auto& p) { p.task.title = "High"; });
  ASSERT_EQ(apply_operation_to_state(state, title_high), MergeOutcome::kApplied);
  const auto mixed = testing::derived_event(first, "task.fields.patch", {"title", "updatedAt"}, 5, kDeviceB, uuid(304),
                                            [](auto& p) { p.task.title = "Low", p.task.updated_at = 7777; });
  TaskSyncV2Event lower_update = mixed;
  // Raises one field above its stored version. The task now holds both fields at 9, so title at 5
  // loses and updatedAt at 10 wins; one winning field is enough for kApplied.
  lower_update.payload.task.field_versions["updatedAt"] = 10;
  ASSERT_EQ(apply_operation_to_state(state, lower_update), MergeOutcome::kApplied);
  EXPECT_EQ(state.at(kFirst).task.title, "High");
  EXPECT_EQ(state.at(kFirst).task.updated_at, 7777U);

  const Fields all(kVersionedTaskFields.begin(), kVersionedTaskFields.end());
  // Derived from the base task, not from the current state, with version 20 above everything
  // stored so far.
  const auto restore = testing::derived_event(first, "task.restore", all, 20, kDeviceA, uuid(305), [](auto& p) {
    p.previous_generation = 1;
    p.task.generation = 2;
  });
  EXPECT_EQ(apply_operation_to_state(state, restore), MergeOutcome::kApplied);
  EXPECT_EQ(state.at(kFirst).task.generation, 2U);
  EXPECT_EQ(apply_operation_to_state(state, restore), MergeOutcome::kSuperseded);  // the generation moved on
  // The copy lets the comparison cover versions and writers too, not just the title.
  const TaskSyncV2BoardState before = state;
  EXPECT_EQ(apply_operation_to_state(state, patch), MergeOutcome::kSuperseded);  // made for generation 1
  EXPECT_EQ(state, before);
}

}  // namespace
}  // namespace qz::remote
