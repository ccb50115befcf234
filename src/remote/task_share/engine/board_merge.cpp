#include "remote/task_share/engine/board_merge.hpp"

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

WriterKey writer_key(const TaskSyncV2Projection& task, const FieldWriterMap& writers, const std::string& name) {
  const auto version = task.field_versions.find(name);
  const auto writer = writers.find(name);
  return {version == task.field_versions.end() ? 0 : version->second,
          writer == writers.end() ? std::string_view() : std::string_view(writer->second.actor_device),
          writer == writers.end() ? std::string_view() : std::string_view(writer->second.op_id)};
}

void copy_field(std::string_view name, const TaskSyncV2Projection& from, TaskSyncV2Projection& to) {
  if (name == "completedAt") to.completed_at = from.completed_at;
  else if (name == "completionNote") to.completion_note = from.completion_note;
  else if (name == "completionPercent") to.completion_percent = from.completion_percent;
  else if (name == "createdAt") to.created_at = from.created_at;
  else if (name == "details") to.details = from.details;
  else if (name == "mergedInto") to.merged_into = from.merged_into;
  else if (name == "needsAction") to.needs_action = from.needs_action;
  else if (name == "ownerMembershipId") to.owner_membership_id = from.owner_membership_id;
  else if (name == "parentTaskId") to.parent_task_id = from.parent_task_id;
  else if (name == "position") to.position = from.position;
  else if (name == "sharedAssets") to.shared_assets = from.shared_assets;
  else if (name == "spec") to.spec = from.spec;
  else if (name == "status") to.status = from.status;
  else if (name == "statusChangedAt") to.status_changed_at = from.status_changed_at;
  else if (name == "title") to.title = from.title;
  else if (name == "tombstone") to.tombstone = from.tombstone;
  else if (name == "updatedAt") to.updated_at = from.updated_at;
  else QZ_PANIC("{} is not a versioned task field", name);  // the operation check admits only those
}

// The merge of an event that passed the operation check.
Result<MergeOutcome, std::string> merge_checked_operation(TaskSyncV2BoardState& state, const TaskSyncV2Event& event) {
  const TaskSyncV2EventPayload& payload = event.payload;
  const TaskSyncV2Projection& incoming = payload.task;
  const bool creates = event.op_class == "task.create";
  const bool restores = event.op_class == "task.restore";
  const auto found = state.find(incoming.id);
  if (found == state.end()) {
    if (!creates) return MergeOutcome::kSuperseded;
    state.emplace(incoming.id, TaskSyncV2StateTask{incoming, payload.field_writers});
    return MergeOutcome::kApplied;
  }
  if (creates) return MergeOutcome::kSuperseded;
  if (restores && !payload.previous_generation) return MergeOutcome::kSuperseded;
  const std::uint64_t applies_to = restores ? *payload.previous_generation : incoming.generation;
  if (found->second.task.generation != applies_to) return MergeOutcome::kSuperseded;

  TaskSyncV2StateTask working = found->second;
  bool applied = false;
  for (const std::string& name : payload.changed_fields) {
    const auto incoming_writer = payload.field_writers.find(name);
    QZ_TRY_VOID(require_rule(incoming_writer != payload.field_writers.end()));
    if (writer_key(working.task, working.field_writers, name) > writer_key(incoming, payload.field_writers, name)) {
      continue;
    }
    copy_field(name, incoming, working.task);
    const auto version = incoming.field_versions.find(name);
    working.task.field_versions.insert_or_assign(name, version == incoming.field_versions.end() ? 0 : version->second);
    working.field_writers.insert_or_assign(name, incoming_writer->second);
    applied = true;
  }
  if (!applied) return MergeOutcome::kSuperseded;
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
