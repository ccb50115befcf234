#pragma once
// TaskSyncV2Snapshot: the whole state of a shared board at one point of its
// operation log (sealed in a Snapshot frame, and kept locally as canonical
// text). Closed: exactly its eight snake-case keys, none null, read from an
// object or an eight-element array; `tasks` in ascending task id order.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {

struct TaskSyncV2Snapshot {
  std::uint8_t v = 0;
  std::string kind;
  std::string project;
  std::uint64_t high_water = 0;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
  std::uint8_t schema = 0;
  std::vector<TaskSyncV2StateTask> tasks;
  friend bool operator==(const TaskSyncV2Snapshot&, const TaskSyncV2Snapshot&) = default;
};

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskSyncV2Snapshot> {
  using R = remote::TaskSyncV2Snapshot;
  static constexpr std::string_view name = "TaskSyncV2Snapshot";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("v", &R::v), field("kind", &R::kind), field("project", &R::project),
                      field("high_water", &R::high_water), field("membership_generation", &R::membership_generation),
                      field("key_epoch", &R::key_epoch), field("schema", &R::schema), field("tasks", &R::tasks));
};

}  // namespace qz::json
