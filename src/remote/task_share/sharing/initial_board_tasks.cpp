/*
 * Turns a folder's local tasks into the first state tasks of a shared board, and a folder path
 * into a board title. build_initial_board_tasks checks the whole list first, ranks it into
 * positions, and then calls build_task_projection for each task with one operation id common to
 * the batch. Storage is neither read nor written here: a bad task, a repeated id or an asset list
 * for a foreign task ends the work with an error text and no partial result.
 */
#include "remote/task_share/sharing/initial_board_tasks.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "core/ids/ids.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/decrypted_board_rows.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/position_keys.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kDuplicateTaskIds = "Task ids must be unique before a board can be shared.";

// The result is unsigned while local times are signed, so a time reaches the shared record only
// through this check.
Result<std::uint64_t, std::string> board_time(std::int64_t value, std::string_view label) {
  return require_json_safe_integer(value, label);
}

Result<std::optional<std::uint64_t>, std::string> optional_board_time(const std::optional<std::int64_t>& value,
                                                                      std::string_view label) {
  if (!value) return std::optional<std::uint64_t>{};
  QZ_TRY(std::uint64_t checked, require_json_safe_integer(*value, label));
  return std::optional<std::uint64_t>{checked};
}

}  // namespace

std::string board_title_from_path(std::string_view board_path) {
  std::string_view rest = trim_white_space(board_path);
  // Pieces are tried from the right, and blank ones are dropped until one holds text. For "/home/
  // Plans /" the first cut leaves an empty piece, the next gives " Plans ", and the title is
  // "Plans"; for "///" the rest shrinks to nothing and the fallback is used.
  while (!rest.empty()) {
    const std::size_t cut = rest.find_last_of("/\\");
    const std::string_view piece = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    const std::string_view trimmed = trim_white_space(piece);
    if (!trimmed.empty()) return std::string(utf8_leading_characters(trimmed, kMaxBoardTitleCharacters));
    if (cut == std::string_view::npos) break;
    rest = rest.substr(0, cut);
  }
  return "Shared board";
}

Result<TaskSyncV2StateTask, std::string> build_task_projection(const project_tasks::ProjectTask& task,
                                                               std::string position,
                                                               std::vector<TaskSyncV2AssetDescriptor> assets,
                                                               std::string_view device_id, std::string_view op_id,
                                                               std::uint64_t board_version) {
  QZ_TRY_VOID(validate_shareable_task(task));
  // Sorting gives the list one order whatever order the caller had, and puts equal ids side by
  // side: c, a, c becomes a, c, c, and the neighbour check stops at the second c.
  std::stable_sort(assets.begin(), assets.end(),
                   [](const auto& a, const auto& b) { return a.asset_id < b.asset_id; });
  for (std::size_t i = 1; i < assets.size(); ++i) {
    if (assets[i - 1].asset_id == assets[i].asset_id) {
      return fail(std::string("A shared task contains duplicate encrypted asset references."));
    }
  }
  QZ_TRY(std::uint64_t updated_at, board_time(task.updated_at, "update time"));
  QZ_TRY(std::uint64_t created_at, board_time(task.created_at, "creation time"));
  QZ_TRY(std::optional<std::uint64_t> completed_at, optional_board_time(task.completed_at, "completion time"));
  std::optional<std::uint64_t> completion_percent;
  if (task.completion_percent) {
    // 0 and 100 are both allowed; testing for a negative first keeps the cast below from turning
    // -1 into a huge unsigned number.
    if (*task.completion_percent < 0 || *task.completion_percent > 100) return fail(closed_schema_error());
    completion_percent = static_cast<std::uint64_t>(*task.completion_percent);
  }

  TaskSyncV2StateTask state;
  TaskSyncV2Projection& shared = state.task;
  shared.id = task.id;
  shared.generation = 1;
  shared.title = task.title;
  shared.details = task.details;
  shared.spec = task.spec;
  shared.status = task.status;
  shared.position = std::move(position);
  shared.completed_at = completed_at;
  shared.completion_note = task.completion_note;
  shared.completion_percent = completion_percent;
  shared.merged_into = task.merged_into;
  shared.parent_task_id = task.parent_task_id;
  shared.needs_action = task.needs_action;
  shared.owner_membership_id = task.owner_membership_id;
  shared.shared_assets = std::move(assets);
  shared.created_at = created_at;
  shared.updated_at = updated_at;
  shared.status_changed_at = updated_at;
  shared.tombstone = false;
  // Versions and writers get the same set of names, so each versioned field has both a version and
  // the device and operation that set it; check_task_record then judges the two maps together.
  const TaskSyncV2FieldWriter writer{std::string(device_id), std::string(op_id)};
  for (const std::string_view name : kVersionedTaskFields) {
    shared.field_versions.emplace(std::string(name), board_version);
    state.field_writers.emplace(std::string(name), writer);
  }
  QZ_TRY_VOID(check_task_record(shared, state.field_writers));
  return state;
}

Result<std::map<std::string, TaskSyncV2StateTask>, std::string> build_initial_board_tasks(
    const std::vector<project_tasks::ProjectTask>& tasks, const AssetReferencesByTask& assets,
    std::string_view device_id) {
  QZ_TRY_VOID(require_canonical_uuid(device_id));
  if (tasks.size() > kMaxSharedBoardTasks) {
    return fail(std::string("The task board cannot be represented by the encrypted sharing protocol."));
  }
  for (const project_tasks::ProjectTask& task : tasks) QZ_TRY_VOID(validate_shareable_task(task));

  std::vector<const project_tasks::ProjectTask*> ordered;
  ordered.reserve(tasks.size());
  for (const project_tasks::ProjectTask& task : tasks) ordered.push_back(&task);
  // Pointers are sorted, so the tasks themselves stay where they are. Tasks with (order_index,
  // created_at) of (2, 50), (1, 70) and (1, 60) take ranks 2, 1 and 0.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return std::tie(a->order_index, a->created_at, a->id) < std::tie(b->order_index, b->created_at, b->id);
  });
  std::map<std::string, std::string> positions;
  for (std::size_t rank = 0; rank < ordered.size(); ++rank) {
    // emplace refuses an id it already holds, which is how a duplicate is found, before the id is
    // used as a key for assets and states.
    if (!positions.emplace(ordered[rank]->id, numbered_position(rank)).second) {
      return fail(std::string(kDuplicateTaskIds));
    }
  }
  // Without this an asset list under an unknown id would be silently dropped, because the loop
  // below looks assets up by task.
  for (const auto& [task_id, references] : assets) {
    if (!positions.contains(task_id)) {
      return fail(std::string("Encrypted assets were prepared for a task outside this board."));
    }
  }

  const std::string writer_op = ids::new_uuid_v4();
  std::map<std::string, TaskSyncV2StateTask> states;
  for (const project_tasks::ProjectTask& task : tasks) {
    const auto references = assets.find(task.id);
    QZ_TRY(TaskSyncV2StateTask state,
           build_task_projection(task, positions.at(task.id),
                                 references == assets.end() ? std::vector<TaskSyncV2AssetDescriptor>{}
                                                            : references->second,
                                 device_id, writer_op, 1));
    states.emplace(task.id, std::move(state));
  }
  return states;
}

}  // namespace qz::remote
