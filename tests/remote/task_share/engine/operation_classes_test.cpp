// Each of the eight operation classes with its field set and its rules.

#include <gtest/gtest.h>

#include "remote/task_share/engine/board_fixture.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/operation_check.hpp"

namespace qz::remote {
namespace {

using Fields = std::vector<std::string>;

// The starting task for the derived events here: written wholly by device A, so a later event from
// device B has stamps to replace.
TaskSyncV2StateTask created() {
  const std::string id = testing::uuid(1);
  return {testing::created_task(id, "a0", "Task"), testing::writers_all(testing::kDeviceA, testing::uuid(100))};
}

// Builds a follow-up event on created() by device B. The edit hook changes the payload, which lets
// a case set a tombstone or generation, or break exactly one rule, while the rest of the event
// stays as the fixture makes it.
TaskSyncV2Event derived(
    std::string_view op_class, Fields fields, std::function<void(TaskSyncV2EventPayload&)> edit = [](auto&) {}) {
  return testing::derived_event(created(), op_class, std::move(fields), 2, testing::kDeviceB, testing::uuid(200), edit);
}

// A restore lists the whole of kVersionedTaskFields as changed, in that array's order. Both
// generations are parameters because the rule under test is their relation: 1 to 2 and 4 to 5
// pass, while 4 to 4, 4 to 6 and 0 to 1 do not.
TaskSyncV2Event restore(std::uint64_t previous, std::uint64_t generation) {
  Fields all(kVersionedTaskFields.begin(), kVersionedTaskFields.end());
  return derived("task.restore", all, [=](auto& p) {
    p.previous_generation = previous;
    p.task.generation = generation;
  });
}

bool accepted(const TaskSyncV2Event& event) { return check_operation_event(event).has_value(); }

TEST(OperationClasses, EachClassWithItsFieldSet) {
  // Three patches differ only in the field named beside updatedAt, and one of them names the
  // tombstone, so that field is not reserved for task.delete. The workflow entry lists its
  // complete set; dropping completionNote from it is refused in the next test.
  const TaskSyncV2Event valid[] = {
      testing::create_event(created().task, testing::kDeviceA, testing::uuid(100)),
      restore(1, 2),
      restore(4, 5),
      derived("task.delete", {"tombstone", "updatedAt"}, [](auto& p) { p.task.tombstone = true; }),
      derived("task.fields.patch", {"title", "updatedAt"}),
      derived("task.fields.patch", {"status", "updatedAt"}),
      derived("task.fields.patch", {"tombstone", "updatedAt"}),
      derived("task.workflow.set",
              {"completedAt", "completionNote", "completionPercent", "status", "statusChangedAt", "updatedAt"}),
      derived("task.position.set", {"position", "updatedAt"}),
      derived("task.assignment.set", {"ownerMembershipId", "updatedAt"}),
      derived("task.assets.set", {"sharedAssets", "updatedAt"},
              [](auto& p) {
                // The asset carries epoch 1 here and passes; the same event with epoch 3 is
                // refused below.
                p.task.shared_assets = {{testing::asset_id("a"), 1}};
              }),
  };
  for (const TaskSyncV2Event& event : valid) EXPECT_TRUE(accepted(event)) << event.op_class;
}

// Every case must give the same schema error, so the label is what tells a failing case apart.
// Each event should therefore hold a single fault, or it could pass the test for the wrong reason.
TEST(OperationClasses, BrokenClassRulesAreRefused) {
  const std::pair<std::string_view, TaskSyncV2Event> refused[] = {
      {"delete without tombstone", derived("task.delete", {"tombstone", "updatedAt"})},
      {"restore without previous generation",
       derived("task.restore", Fields(kVersionedTaskFields.begin(), kVersionedTaskFields.end()),
               [](auto& p) { p.task.generation = 2; })},
      {"restore from 0", restore(0, 1)},
      {"restore to the same generation", restore(4, 4)},
      {"restore two ahead", restore(4, 6)},
      {"restore of a tombstone",
       derived("task.restore", Fields(kVersionedTaskFields.begin(), kVersionedTaskFields.end()),
               [](auto& p) {
                 // The generations go correctly from 1 to 2, which leaves the tombstone as the
                 // reason for refusal.
                 p.previous_generation = 1;
                 p.task.generation = 2;
                 p.task.tombstone = true;
               })},
      {"patch without updatedAt", derived("task.fields.patch", {"title"})},
      {"patch with previous generation",
       derived("task.fields.patch", {"title", "updatedAt"}, [](auto& p) { p.previous_generation = 1; })},
      {"position with previous generation",
       derived("task.position.set", {"position", "updatedAt"}, [](auto& p) { p.previous_generation = 1; })},
      {"workflow without completionNote",
       derived("task.workflow.set", {"completedAt", "completionPercent", "status", "statusChangedAt", "updatedAt"})},
      {"position with title", derived("task.position.set", {"position", "title", "updatedAt"})},
      {"changed fields out of order", derived("task.fields.patch", {"updatedAt", "status"})},
      {"changed field twice", derived("task.fields.patch", {"title", "title", "updatedAt"})},
      {"changed id", derived("task.fields.patch", {"id", "updatedAt"})},
      {"no changed field", derived("task.fields.patch", {})},
      {"class case", derived("Task.delete", {"tombstone", "updatedAt"}, [](auto& p) { p.task.tombstone = true; })},
      {"asset of another epoch", derived("task.assets.set", {"sharedAssets", "updatedAt"},
                                         [](auto& p) {
                                           p.task.shared_assets = {{testing::asset_id("a"), 3}};
                                         })},
  };
  for (const auto& [what, event] : refused) EXPECT_EQ(check_operation_event(event).error(), kClosedSchemaError) << what;

  TaskSyncV2Event stale_stamp = derived("task.fields.patch", {"title", "updatedAt"});
  // Title is listed as changed, so its version stamp must belong to this event; a stamp of 0 does
  // not.
  stale_stamp.payload.task.field_versions["title"] = 0;
  EXPECT_FALSE(accepted(stale_stamp));
  TaskSyncV2Event sequence = derived("task.fields.patch", {"title", "updatedAt"});
  // This is 2^53 - 1, the largest sequence that a JSON number read as a double still holds exactly
  // along with its neighbours.
  sequence.actor_seq = 9007199254740991ULL;
  EXPECT_TRUE(accepted(sequence));
  // The largest 64-bit value fits the field's type but lies far above that bound.
  sequence.actor_seq = 18446744073709551615ULL;
  EXPECT_FALSE(accepted(sequence));
}

}  // namespace
}  // namespace qz::remote
