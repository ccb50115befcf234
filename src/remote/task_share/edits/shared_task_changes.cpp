/*
 * Works out what a local edit of a shared task changes and builds the task state that results. The
 * two comparison functions set a stored projection against the edited task, and their answers
 * decide which field names are to be written. A field write then copies the named values one at a
 * time and stamps each with the same version and writer. Times and percentages pass through one
 * range check on the way, because local rows hold signed numbers and the board unsigned ones.
 * Nothing here keeps state or alters its inputs, so a failure halfway leaves the caller's task as
 * it was.
 */
#include "remote/task_share/edits/shared_task_changes.hpp"

#include <algorithm>

#include "core/app_error.hpp"
#include "remote/task_share/crypto/identifiers.hpp"

namespace qz::remote {
namespace {

// An absent value stays absent and is no error; a negative one or one above
// kLargestTaskSyncInteger fails, with `description` naming the field in the message.
Result<std::optional<std::uint64_t>, std::string> board_number(const std::optional<std::int64_t>& value,
                                                               std::string_view description) {
  if (!value) return std::optional<std::uint64_t>{};
  if (*value < 0 || static_cast<std::uint64_t>(*value) > kLargestTaskSyncInteger) {
    return fail("A task has an invalid " + std::string(description) + " for encrypted sharing.");
  }
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(*value)};
}

Result<void, std::string> copy_field(TaskSyncV2Projection& target, const FieldSource& source, std::string_view name) {
  // Read for every field name, so `source.task` must be set even when only the position or the
  // tombstone is written.
  const project_tasks::ProjectTask& task = *source.task;
  if (name == "title") {
    target.title = task.title;
  } else if (name == "details") {
    target.details = task.details;
  } else if (name == "spec") {
    target.spec = task.spec;
  } else if (name == "mergedInto") {
    target.merged_into = task.merged_into;
  } else if (name == "parentTaskId") {
    target.parent_task_id = task.parent_task_id;
  } else if (name == "needsAction") {
    target.needs_action = task.needs_action;
  } else if (name == "status") {
    target.status = task.status;
  } else if (name == "completedAt") {
    QZ_TRY(target.completed_at, board_number(task.completed_at, "completion time"));
  } else if (name == "completionNote") {
    target.completion_note = task.completion_note;
  } else if (name == "completionPercent") {
    QZ_TRY(target.completion_percent, board_number(task.completion_percent, "completion percentage"));
  } else if (name == "ownerMembershipId") {
    target.owner_membership_id = task.owner_membership_id;
  } else if (name == "updatedAt") {
    QZ_TRY(auto updated, board_number(task.updated_at, "update time"));
    target.updated_at = *updated;
  } else if (name == "statusChangedAt") {
    // Unlike the position below, a missing status change time is an error: a caller that lists
    // this field has to supply the time.
    if (!source.status_changed_at || *source.status_changed_at > kLargestTaskSyncInteger) {
      return fail(std::string("A task has an invalid status change time for encrypted sharing."));
    }
    target.status_changed_at = *source.status_changed_at;
  } else if (name == "position") {
    // Without a position in the source the task keeps the one it has.
    target.position = source.position.value_or(target.position);
  } else if (name == "tombstone") {
    // Copied without a presence test, so listing "tombstone" with a default source marks the task
    // as live.
    target.tombstone = source.tombstone;
  } else if (name == "sharedAssets") {
    if (source.shared_assets) target.shared_assets = *source.shared_assets;
  } else if (name != "createdAt") {
    // "createdAt" gets past this test without a copy: its value stays, though apply_field_writes
    // still stamps it when it is listed. Any other unknown name fails.
    return fail(closed_schema_error());
  }
  return {};
}

}  // namespace

Result<std::uint64_t, std::string> next_board_version(const TaskSyncV2BoardState& state) {
  // Deleted tasks count too, so a version used on a tombstone is not handed out again. Field
  // versions of 4, 9 and 7 across the board give 10.
  std::uint64_t greatest = 0;
  for (const auto& [id, entry] : state) {
    for (const auto& [field, version] : entry.task.field_versions) greatest = std::max(greatest, version);
  }
  if (greatest >= kLargestTaskSyncInteger) {
    return fail(std::string("The shared task-board version counter is exhausted."));
  }
  return greatest + 1;
}

std::vector<std::string> diff_patch_fields(const TaskSyncV2Projection& previous,
                                           const project_tasks::ProjectTask& edited) {
  std::vector<std::string> fields;
  if (previous.details != edited.details) fields.emplace_back("details");
  if (previous.merged_into != edited.merged_into) fields.emplace_back("mergedInto");
  if (previous.needs_action != edited.needs_action) fields.emplace_back("needsAction");
  if (previous.parent_task_id != edited.parent_task_id) fields.emplace_back("parentTaskId");
  if (previous.spec != edited.spec) fields.emplace_back("spec");
  if (previous.title != edited.title) fields.emplace_back("title");
  // An edit that alters nothing but its update time yields an empty list. The name goes last
  // because it sorts after "title".
  if (!fields.empty()) fields.emplace_back("updatedAt");
  return fields;
}

Result<bool, std::string> workflow_fields_changed(const TaskSyncV2Projection& previous,
                                                  const project_tasks::ProjectTask& edited) {
  // A differing status answers at once, before the numbers are range-checked; copy_field checks
  // them again when they are written.
  if (previous.status != edited.status) return true;
  QZ_TRY(auto completed_at, board_number(edited.completed_at, "completion time"));
  if (previous.completed_at != completed_at) return true;
  if (previous.completion_note != edited.completion_note) return true;
  QZ_TRY(auto percent, board_number(edited.completion_percent, "completion percentage"));
  return previous.completion_percent != percent;
}

Result<TaskSyncV2StateTask, std::string> apply_field_writes(const TaskSyncV2StateTask& previous,
                                                            const FieldSource& source,
                                                            std::span<const std::string> fields,
                                                            std::string_view device_id, std::string_view op_id,
                                                            std::uint64_t version) {
  // Work happens on a copy, so if a later field fails, the fields already written are dropped with
  // it.
  TaskSyncV2StateTask next = previous;
  for (const std::string& field : fields) {
    QZ_TRY_VOID(copy_field(next.task, source, field));
    next.task.field_versions.insert_or_assign(field, version);
    next.field_writers.insert_or_assign(field, TaskSyncV2FieldWriter{std::string(device_id), std::string(op_id)});
  }
  return next;
}

}  // namespace qz::remote
