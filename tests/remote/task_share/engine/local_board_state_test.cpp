/*
 * Checks two sides of a board's local state: building a task event from stored counters, and
 * reading a board back from its saved row. The builder must reproduce the fixture's event exactly
 * and name the first bad counter. The reader must accept a row only when its text and its separate
 * cursor agree.
 */
#include "remote/task_share/engine/local_board_state.hpp"

#include <gtest/gtest.h>

#include "remote/task_share/engine/board_fixture.hpp"

namespace qz::remote {
namespace {

TEST(LocalBoardState, LocalEventsRefuseNegativeCountersInOrder) {
  const TaskSyncV2Event create =
      testing::create_event(testing::created_task(testing::uuid(1), "a", "t"), testing::kDeviceA, testing::uuid(100));
  auto build = [&](LocalEventCounters counters) {
    return build_local_task_event(testing::kBoard, testing::kDeviceA, testing::uuid(100), counters, "task.create",
                                  create.payload);
  };
  auto built = build({1, 1, 1});
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(*built, create);
  // With three bad counters the first is named, so each later check is reached by mending the one
  // before it.
  EXPECT_EQ(build({-1, -1, -1}).error(), "The local shared-board generation is invalid.");
  EXPECT_EQ(build({1, -1, -1}).error(), "The local shared-board key epoch is invalid.");
  EXPECT_EQ(build({1, 1, -1}).error(), "The local task-sync actor sequence is invalid.");
  // Zero passes the sign checks above and is stopped by the schema check instead, hence the
  // different error.
  EXPECT_EQ(build({0, 1, 1}).error(), kClosedSchemaError);
}

TEST(LocalBoardState, ReconstructionRowIsItsOwnCanonicalSnapshot) {
  const TaskSyncV2Snapshot snapshot = testing::snapshot_of(
      {{testing::created_task(testing::uuid(1), "a", "t"), testing::writers_all(testing::kDeviceA, testing::uuid(9))}},
      5);
  const ReconstructionRow row{std::string(testing::kBoard), *canonical_state_bytes(snapshot), 5, 1, 1};
  auto state = load_reconstruction_state(row);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->size(), 1U);

  constexpr std::string_view kInvalid = "The local task-sync-v2 reconstruction state is invalid.";
  ReconstructionRow other_cursor = row;
  // The state text was made with 5, so a row that says 6 contradicts it.
  other_cursor.high_water = 6;
  EXPECT_EQ(load_reconstruction_state(other_cursor).error(), kInvalid);
  ReconstructionRow spaced = row;
  // A trailing space is still valid JSON, but the stored bytes must equal the canonical encoding.
  spaced.state_json += " ";
  EXPECT_EQ(load_reconstruction_state(spaced).error(), kInvalid);
  ReconstructionRow negative = row;
  negative.membership_generation = -1;
  EXPECT_EQ(load_reconstruction_state(negative).error(), "The local task-sync reconstruction generation is invalid.");
}

}  // namespace
}  // namespace qz::remote
