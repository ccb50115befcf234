/*
 * Turns a decrypted board state into the task rows this device stores, and holds each row to the
 * limits of a shareable task. The rebuild filters out tombstones, sorts what is left, and converts
 * the projections one by one with their index as the row's order. Columns the board does not carry
 * are joined in by task id from a media map that the caller passes in. A converted row goes
 * through the same validation as a local task, so both directions obey one set of limits.
 */
#include "remote/task_share/engine/decrypted_board_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/app_error.hpp"
#include "remote/task_share/crypto/identifiers.hpp"

namespace qz::remote {
namespace {

// The size is counted in bytes and the limit itself is allowed: a title of 8192 bytes passes and
// one of 8193 fails. Text in three-byte characters therefore fits 2730 of them (8190 bytes), not
// 8192.
Result<void, std::string> require_size(std::string_view text, std::size_t limit, std::string_view label) {
  if (text.size() > limit) return fail(fmt::format("A task's {} is too large for encrypted sharing.", label));
  return {};
}

// The match is exact and case-sensitive, so an empty status or "Done" is refused.
bool is_shareable_status(std::string_view status) {
  return status == "todo" || status == "in_progress" || status == "review" || status == "done" || status == "backlog";
}

}  // namespace

Result<LocalTaskMediaMap, std::string> read_shared_task_media(storage::Database& database,
                                                              std::string_view board_path) {
  auto rows = project_tasks::list_project_task_rows(database, board_path);
  if (!rows) return fail("Failed to read shared-board task media: " + rows.error().display());
  LocalTaskMediaMap media;
  // Assignment through the id means that if two rows shared one, the later row's columns would
  // stand.
  for (const project_tasks::ProjectTask& row : *rows)
    media[row.id] = {row.images, row.attachments, row.completed_session_id};
  return media;
}

// Stops at the first broken rule, so the order of the checks decides which message a task with
// several faults gets. Identifiers and status come before the sizes.
Result<void, std::string> validate_shareable_task(const project_tasks::ProjectTask& task) {
  if (!is_canonical_uuid(task.id)) return fail(std::string("Every task on a shared board must use a canonical UUID."));
  if (!is_shareable_status(task.status)) {
    return fail(std::string("Every task on a shared board must use a current board status."));
  }
  QZ_TRY_VOID(require_size(task.title, 8192, "title"));
  QZ_TRY_VOID(require_size(task.details, 131072, "details"));
  QZ_TRY_VOID(require_size(task.spec, 131072, "specification"));
  QZ_TRY_VOID(require_size(task.completion_note, 32768, "completion note"));
  QZ_TRY_VOID(require_size(task.merged_into, 8192, "merge reference"));
  // An empty parent means the task has none and passes; the merge reference above is held to a
  // length but not to the UUID form.
  if (!task.parent_task_id.empty() && !is_canonical_uuid(task.parent_task_id)) {
    return fail(std::string("A shared-board task parent reference must be a canonical UUID."));
  }
  QZ_TRY_VOID(require_json_safe_integer(task.created_at, "creation time"));
  QZ_TRY_VOID(require_json_safe_integer(task.updated_at, "update time"));
  if (task.completed_at) {
    QZ_TRY_VOID(require_json_safe_integer(*task.completed_at, "completion time"));
  }
  // Both ends are valid, so 0 and 100 pass while -1 and 101 fail; an absent percentage is not
  // checked.
  if (task.completion_percent && (*task.completion_percent < 0 || *task.completion_percent > 100)) {
    return fail(std::string("A task has an invalid completion percentage for encrypted sharing."));
  }
  if (!task.owner_membership_id.empty() && !is_canonical_uuid(task.owner_membership_id)) {
    return fail(std::string("A shared task owner must be a valid board-member identity."));
  }
  return {};
}

Result<project_tasks::ProjectTask, std::string> project_decrypted_board_task(const TaskSyncV2Projection& task,
                                                                             std::size_t place,
                                                                             std::string_view project_path,
                                                                             const LocalTaskMediaMap& media) {
  project_tasks::ProjectTask row;
  // A task without an entry, such as one first seen through the board, keeps the row's default
  // values for these columns.
  if (const auto found = media.find(task.id); found != media.end()) {
    row.images = found->second.images;
    row.attachments = found->second.attachments;
    // The session that completed the task is this device's own and no
    // operation carries it: whatever the board does to the task, the row
    // keeps it.
    row.completed_session_id = found->second.completed_session_id;
  }
  row.id = task.id;
  row.project_path = std::string(project_path);
  row.title = task.title;
  row.details = task.details;
  row.spec = task.spec;
  row.status = task.status;
  // Tested before the cast, because an unsigned place above the signed maximum would come out as a
  // negative order.
  if (place > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(std::string("The decrypted task-board order is invalid."));
  }
  row.order_index = static_cast<std::int64_t>(place);
  // On success the call yields the value to store, and on failure its error ends the conversion.
  // The label names the field in that error.
  if (task.completed_at) {
    QZ_TRY(row.completed_at, invalid_board_field_error(*task.completed_at, "completion time"));
  }
  row.completion_note = task.completion_note;
  if (task.completion_percent) {
    QZ_TRY(row.completion_percent, invalid_board_field_error(*task.completion_percent, "completion percentage"));
  }
  QZ_TRY(row.created_at, invalid_board_field_error(task.created_at, "creation time"));
  QZ_TRY(row.updated_at, invalid_board_field_error(task.updated_at, "update time"));
  row.merged_into = task.merged_into;
  row.parent_task_id = task.parent_task_id;
  row.needs_action = task.needs_action;
  row.owner_membership_id = task.owner_membership_id;
  // Runs last because it reads the finished row; a check placed earlier would see fields that are
  // still unset.
  QZ_TRY_VOID(validate_shareable_task(row));
  return row;
}

Result<std::vector<project_tasks::ProjectTask>, std::string> rebuild_local_board_tasks(
    const TaskSyncV2BoardState& state, std::string_view project_path, const LocalTaskMediaMap& media) {
  // Holds pointers into the caller's state to avoid copying tasks while sorting, so they are valid
  // only as long as that state is unchanged.
  std::vector<const TaskSyncV2Projection*> live;
  for (const auto& [id, entry] : state) {
    if (!entry.task.tombstone) live.push_back(&entry.task);
  }
  // Positions can be equal and std::sort is not stable, so the id settles ties. Without it two
  // devices could show the same board in different orders.
  std::sort(live.begin(), live.end(), [](const TaskSyncV2Projection* a, const TaskSyncV2Projection* b) {
    return std::tie(a->position, a->id) < std::tie(b->position, b->id);
  });
  std::vector<project_tasks::ProjectTask> rows;
  rows.reserve(live.size());
  // Places are counted after tombstones are dropped, so they have no gaps: of three tasks with the
  // middle one deleted, the others get 0 and 1.
  for (std::size_t place = 0; place < live.size(); ++place) {
    QZ_TRY(project_tasks::ProjectTask row, project_decrypted_board_task(*live[place], place, project_path, media));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qz::remote
