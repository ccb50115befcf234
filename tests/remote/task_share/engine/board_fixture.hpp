/*
 * Builds the records the engine tests start from: a created task, its writer map, the event that
 * carries both, and snapshots and manifests on one board. create_event and derived_event pair a
 * task with its writers and hand the payload to event_of, which fills in the rest of the envelope.
 * Value changes go through derived_event's edit callback, and the versions and writers of the
 * listed fields are stamped after it has run.
 */
#pragma once
// Small valid boards for the engine tests: tasks created by one operation
// (every versioned field at version 1), operations derived from a task's
// state, and their canonical plaintexts.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/records/asset_records.hpp"
#include "remote/task_share/records/board_snapshot.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote::testing {

inline constexpr std::string_view kBoard = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::string_view kDeviceA = "16fd2706-8baf-433b-82eb-8c7fada847da";
// Sorts after kDeviceA ('8' against '1'), which the merge tests rely on when both devices write a
// field at the same version.
inline constexpr std::string_view kDeviceB = "886313e1-3b8a-4372-9b90-0c9aee199e5d";

// A distinct canonical version-4 identifier per number.
inline std::string uuid(unsigned n) { return fmt::format("00000000-0000-4000-8000-{:012x}", n); }

inline TaskSyncV2Projection created_task(const std::string& id, std::string position, std::string title) {
  TaskSyncV2Projection task;
  task.id = id;
  task.generation = 1;
  task.title = std::move(title);
  task.status = "todo";
  task.position = std::move(position);
  task.created_at = 1000;
  task.updated_at = 1000;
  task.status_changed_at = 1000;
  // Walks the same list as writers_all, because the schema refuses a version without a writer and
  // a writer without a version.
  for (std::string_view field : kVersionedTaskFields) task.field_versions.emplace(field, 1);
  return task;
}

inline FieldWriterMap writers_all(std::string_view device, const std::string& op_id) {
  FieldWriterMap writers;
  for (std::string_view field : kVersionedTaskFields) {
    writers.emplace(field, TaskSyncV2FieldWriter{std::string(device), op_id});
  }
  return writers;
}

// The envelope's generation stays 1 even when the payload moves its task to generation 2, as the
// restore events do.
inline TaskSyncV2Event event_of(std::string_view op_class, std::string_view device, const std::string& op_id,
                                TaskSyncV2EventPayload payload, std::uint64_t actor_seq = 1) {
  return TaskSyncV2Event{.v = 2,
                         .kind = "event",
                         .project = std::string(kBoard),
                         .op_id = op_id,
                         .actor_device = std::string(device),
                         .actor_seq = actor_seq,
                         .generation = 1,
                         .key_epoch = 1,
                         .schema = 2,
                         .op_class = std::string(op_class),
                         .payload = std::move(payload)};
}

inline TaskSyncV2Event create_event(const TaskSyncV2Projection& task, std::string_view device,
                                    const std::string& op_id) {
  // A create lists every versioned field as changed, in list order, and has no previous
  // generation; the schema refuses a dropped or swapped field.
  std::vector<std::string> all(kVersionedTaskFields.begin(), kVersionedTaskFields.end());
  return event_of("task.create", device, op_id, {task, writers_all(device, op_id), all, std::nullopt});
}

// An operation of `op_class` on `state` that writes `fields` (byte order) at
// `version`, after `edit` changed the task's values.
template <class Edit>
TaskSyncV2Event derived_event(const TaskSyncV2StateTask& state, std::string_view op_class,
                              std::vector<std::string> fields, std::uint64_t version, std::string_view device,
                              const std::string& op_id, Edit edit) {
  // Starts from copies, so fields outside the list keep the state's version and writer. Patching
  // title and updatedAt of a new task at version 2 leaves the others at version 1 under the
  // creating operation.
  TaskSyncV2EventPayload payload{state.task, state.field_writers, fields, std::nullopt};
  edit(payload);
  for (const std::string& field : fields) {
    payload.task.field_versions.insert_or_assign(field, version);
    payload.field_writers.insert_or_assign(field, TaskSyncV2FieldWriter{std::string(device), op_id});
  }
  return event_of(op_class, device, op_id, std::move(payload));
}

// Keeps the tasks in the order given. Callers must pass ascending ids, since the canonical form
// refuses descending or repeated ones.
inline TaskSyncV2Snapshot snapshot_of(std::vector<TaskSyncV2StateTask> tasks, std::uint64_t high_water = 0) {
  return TaskSyncV2Snapshot{.v = 2,
                            .kind = "snapshot",
                            .project = std::string(kBoard),
                            .high_water = high_water,
                            .membership_generation = 1,
                            .key_epoch = 1,
                            .schema = 2,
                            .tasks = std::move(tasks)};
}

inline std::string asset_id(std::string_view seed) { return sha256_base64(seed); }

// The length 7 is that of the text "content", and the ordinals run from 0 without a gap. The chunk
// digests come from unrelated texts, so the manifest is valid in form only.
inline TaskSyncV2AssetManifest manifest_fixture() {
  return TaskSyncV2AssetManifest{.v = 2,
                                 .kind = "asset",
                                 .project = std::string(kBoard),
                                 .key_epoch = 1,
                                 .source_id = uuid(900),
                                 .task_id = uuid(1),
                                 .content_kind = "image",
                                 .display_index = 0,
                                 .filename = "diagram.png",
                                 .mime_type = "image/png",
                                 .content_sha256 = sha256_base64("content"),
                                 .content_length = 7,
                                 .chunks = {{0, sha256_base64("chunk 0")}, {1, sha256_base64("chunk 1")}}};
}

}  // namespace qz::remote::testing
