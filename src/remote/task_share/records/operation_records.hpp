#pragma once
// The signed operation of a shared board and the board's per-task state.
// TaskSyncV2FieldWriter names the device and operation that last wrote one
// field; a TaskSyncV2StateTask is a projection with the writer of every
// written field; a TaskSyncV2Event is one operation: its header values and a
// payload carrying the task's whole new state, its writers, the fields it
// changes and, for a restore, the generation it replaces. Closed records,
// snake-case keys, read from objects or arrays of the values in declared
// order (a payload of three elements has no previous generation); the
// writer map is kept and written in ascending byte order, a key repeated in
// text keeping its later writer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "remote/task_share/records/task_projection.hpp"

namespace qz::remote {

struct TaskSyncV2FieldWriter {
  std::string actor_device;
  std::string op_id;
  friend bool operator==(const TaskSyncV2FieldWriter&, const TaskSyncV2FieldWriter&) = default;
};

using FieldWriterMap = std::map<std::string, TaskSyncV2FieldWriter>;

struct TaskSyncV2StateTask {
  TaskSyncV2Projection task;
  FieldWriterMap field_writers;
  friend bool operator==(const TaskSyncV2StateTask&, const TaskSyncV2StateTask&) = default;
};

struct TaskSyncV2EventPayload {
  TaskSyncV2Projection task;
  FieldWriterMap field_writers;
  std::vector<std::string> changed_fields;
  std::optional<std::uint64_t> previous_generation;  // left out when written empty
  friend bool operator==(const TaskSyncV2EventPayload&, const TaskSyncV2EventPayload&) = default;
};

struct TaskSyncV2Event {
  std::uint8_t v = 0;
  std::string kind;
  std::string project;
  std::string op_id;
  std::string actor_device;
  std::uint64_t actor_seq = 0;
  std::uint64_t generation = 0;  // the board's membership generation
  std::uint64_t key_epoch = 0;
  std::uint8_t schema = 0;
  std::string op_class;
  TaskSyncV2EventPayload payload;
  friend bool operator==(const TaskSyncV2Event&, const TaskSyncV2Event&) = default;
};

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskSyncV2FieldWriter> {
  using R = remote::TaskSyncV2FieldWriter;
  static constexpr std::string_view name = "TaskSyncV2FieldWriter";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("actor_device", &R::actor_device), field("op_id", &R::op_id));
};

template <>
struct RecordTraits<remote::TaskSyncV2StateTask> {
  using R = remote::TaskSyncV2StateTask;
  static constexpr std::string_view name = "TaskSyncV2StateTask";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("task", &R::task), field("field_writers", &R::field_writers));
};

template <>
struct RecordTraits<remote::TaskSyncV2EventPayload> {
  using R = remote::TaskSyncV2EventPayload;
  static constexpr std::string_view name = "TaskSyncV2EventPayload";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("task", &R::task), field("field_writers", &R::field_writers), field("changed_fields", &R::changed_fields),
      field("previous_generation", &R::previous_generation).with_default().skip_if_none());
};

template <>
struct RecordTraits<remote::TaskSyncV2Event> {
  using R = remote::TaskSyncV2Event;
  static constexpr std::string_view name = "TaskSyncV2Event";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("v", &R::v), field("kind", &R::kind), field("project", &R::project), field("op_id", &R::op_id),
      field("actor_device", &R::actor_device), field("actor_seq", &R::actor_seq), field("generation", &R::generation),
      field("key_epoch", &R::key_epoch), field("schema", &R::schema), field("op_class", &R::op_class),
      field("payload", &R::payload));
};

}  // namespace qz::json
