/*
 * Merges one operation into the board state, a map from task id to the task and its field writers.
 * Both entry points have the event checked first, one directly and one while parsing the
 * plaintext, then share the same merge. The merge settles whether the operation fits the task's
 * presence and generation, then compares writer keys field by field and copies the winning values
 * through a sorted table.
 */
#include "remote/task_share/engine/board_merge.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/panic/panic.hpp"
#include "remote/task_share/engine/engine_internal.hpp"
#include "remote/task_share/engine/operation_check.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"

namespace qz::remote {
namespace {

using engine_internal::require_rule;

// (version, actor device, operation id), ordered as integers, then bytes.
using WriterKey = std::tuple<std::uint64_t, std::string_view, std::string_view>;

// A field without an entry counts as version 0 with empty ids, so it ranks below a write of
// version 1 or more. At equal versions the device decides, then the operation id. The views point
// into the writer map, so a key must not outlive it or a change to it.
WriterKey writer_key(const TaskSyncV2Projection& task, const FieldWriterMap& writers, const std::string& name) {
  const auto version = task.field_versions.find(name);
  const auto writer = writers.find(name);
  return {version == task.field_versions.end() ? 0 : version->second,
          writer == writers.end() ? std::string_view() : std::string_view(writer->second.actor_device),
          writer == writers.end() ? std::string_view() : std::string_view(writer->second.op_id)};
}

// The projection member of each versioned field, in byte order of the names.
template <auto Member>
void copy_member(const TaskSyncV2Projection& from, TaskSyncV2Projection& to) {
  to.*Member = from.*Member;
}

struct FieldCopy {
  std::string_view name;
  void (*copy)(const TaskSyncV2Projection&, TaskSyncV2Projection&);
};

// Must stay in byte order and cover every name in kVersionedTaskFields: the lookup is a binary
// search, and a name it cannot find panics.
constexpr std::array<FieldCopy, 17> kFieldCopies = {{
    {"completedAt", &copy_member<&TaskSyncV2Projection::completed_at>},
    {"completionNote", &copy_member<&TaskSyncV2Projection::completion_note>},
    {"completionPercent", &copy_member<&TaskSyncV2Projection::completion_percent>},
    {"createdAt", &copy_member<&TaskSyncV2Projection::created_at>},
    {"details", &copy_member<&TaskSyncV2Projection::details>},
    {"mergedInto", &copy_member<&TaskSyncV2Projection::merged_into>},
    {"needsAction", &copy_member<&TaskSyncV2Projection::needs_action>},
    {"ownerMembershipId", &copy_member<&TaskSyncV2Projection::owner_membership_id>},
    {"parentTaskId", &copy_member<&TaskSyncV2Projection::parent_task_id>},
    {"position", &copy_member<&TaskSyncV2Projection::position>},
    {"sharedAssets", &copy_member<&TaskSyncV2Projection::shared_assets>},
    {"spec", &copy_member<&TaskSyncV2Projection::spec>},
    {"status", &copy_member<&TaskSyncV2Projection::status>},
    {"statusChangedAt", &copy_member<&TaskSyncV2Projection::status_changed_at>},
    {"title", &copy_member<&TaskSyncV2Projection::title>},
    {"tombstone", &copy_member<&TaskSyncV2Projection::tombstone>},
    {"updatedAt", &copy_member<&TaskSyncV2Projection::updated_at>},
}};

void copy_field(std::string_view name, const TaskSyncV2Projection& from, TaskSyncV2Projection& to) {
  const auto found = std::lower_bound(kFieldCopies.begin(), kFieldCopies.end(), name,
                                      [](const FieldCopy& entry, std::string_view key) { return entry.name < key; });
  // The operation check admits no other name.
  if (found == kFieldCopies.end() || found->name != name) QZ_PANIC("{} is not a versioned task field", name);
  found->copy(from, to);
}

// The merge of an event that passed the operation check.
Result<MergeOutcome, std::string> merge_checked_operation(TaskSyncV2BoardState& state, const TaskSyncV2Event& event) {
  const TaskSyncV2EventPayload& payload = event.payload;
  const TaskSyncV2Projection& incoming = payload.task;
  const bool creates = event.op_class == "task.create";
  const bool restores = event.op_class == "task.restore";
  const auto found = state.find(incoming.id);
  if (found == state.end()) {
    // Only a create may add a task, so an edit or restore that arrives before it leaves no trace
    // in the state.
    if (!creates) return MergeOutcome::kSuperseded;
    state.emplace(incoming.id, TaskSyncV2StateTask{incoming, payload.field_writers});
    return MergeOutcome::kApplied;
  }
  // An id already present, even with its tombstone set, is not created again, so a repeated create
  // has no second effect.
  if (creates) return MergeOutcome::kSuperseded;
  if (restores && !payload.previous_generation) return MergeOutcome::kSuperseded;
  // A restore applies to the generation it names as previous, other operations to the one they
  // carry. A restore from 2 to 3 needs the task at 2; an edit carrying 2 that is merged afterwards
  // is superseded.
  const std::uint64_t applies_to = restores ? *payload.previous_generation : incoming.generation;
  if (found->second.task.generation != applies_to) return MergeOutcome::kSuperseded;

  TaskSyncV2StateTask working = found->second;
  bool applied = false;
  for (const std::string& name : payload.changed_fields) {
    const auto incoming_writer = payload.field_writers.find(name);
    QZ_TRY_VOID(require_rule(incoming_writer != payload.field_writers.end()));
    // Only a strictly higher stored key keeps its field. Stored version 4 beats an incoming 3,
    // while an equal key is copied again and counts as applied.
    if (writer_key(working.task, working.field_writers, name) > writer_key(incoming, payload.field_writers, name)) {
      continue;
    }
    copy_field(name, incoming, working.task);
    const auto version = incoming.field_versions.find(name);
    // Version and writer move together with the value, because the next merge of this field is
    // decided against them.
    working.task.field_versions.insert_or_assign(name, version == incoming.field_versions.end() ? 0 : version->second);
    working.field_writers.insert_or_assign(name, incoming_writer->second);
    applied = true;
  }
  if (!applied) return MergeOutcome::kSuperseded;
  // The generation changes only after at least one field was won; a restore outranked in all its
  // fields leaves the task where it was.
  if (restores) working.task.generation = incoming.generation;
  QZ_TRY_VOID(check_task_record(working.task, working.field_writers));
  found->second = std::move(working);
  return MergeOutcome::kApplied;
}

}  // namespace

Result<MergeOutcome, std::string> apply_operation_to_state(TaskSyncV2BoardState& state, const TaskSyncV2Event& event) {
  QZ_TRY_VOID(check_operation_event(event));
  return merge_checked_operation(state, event);
}

Result<MergeOutcome, std::string> accept_operation_into_state(TaskSyncV2BoardState& state, std::string_view plaintext,
                                                              const TaskSyncV2OperationHeader& header) {
  QZ_TRY(TaskSyncV2Event event, parse_operation_plaintext(plaintext, header));
  return merge_checked_operation(state, event);
}

}  // namespace qz::remote
