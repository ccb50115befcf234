#pragma once
// What a local change of a shared task amounts to, field by field: which
// versioned fields an edit changes, and the new state of a task in which the
// listed fields take the edited values under a new board version and this
// device's writer stamp. Pure functions over the verified board state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {

// The fields of each operation class that sets a fixed group, in byte order.
inline constexpr std::string_view kWorkflowFieldNames[] = {"completedAt", "completionNote",  "completionPercent",
                                                           "status",      "statusChangedAt", "updatedAt"};
inline constexpr std::string_view kAssignmentFieldNames[] = {"ownerMembershipId", "updatedAt"};
inline constexpr std::string_view kPositionFieldNames[] = {"position", "updatedAt"};
inline constexpr std::string_view kDeleteFieldNames[] = {"tombstone", "updatedAt"};
inline constexpr std::string_view kAssetFieldNames[] = {"sharedAssets", "updatedAt"};

// One more than the greatest field version of the board (1 on an empty
// one); "The shared task-board version counter is exhausted." at 2^53.
[[nodiscard]] Result<std::uint64_t, std::string> next_board_version(const TaskSyncV2BoardState& state);

// The changed ones of title, details, spec, mergedInto, parentTaskId and
// needsAction, with updatedAt when any changed, in byte order.
[[nodiscard]] std::vector<std::string> diff_patch_fields(const TaskSyncV2Projection& previous,
                                                         const project_tasks::ProjectTask& edited);

// Whether status, completion time, completion note or percentage differ.
[[nodiscard]] Result<bool, std::string> workflow_fields_changed(const TaskSyncV2Projection& previous,
                                                                const project_tasks::ProjectTask& edited);

// The values a change writes: the edited task's, with the board-only values
// that no local row holds.
struct FieldSource {
  const project_tasks::ProjectTask* task = nullptr;  // title .. updatedAt
  std::optional<std::string> position;
  std::optional<std::uint64_t> status_changed_at;
  bool tombstone = false;
  // The task's new asset references, when they change.
  std::optional<std::vector<TaskSyncV2AssetDescriptor>> shared_assets = std::nullopt;
};

// `previous` with each of `fields` taken from `source`, its version set to
// `version` and its writer to (device, op_id); every other field, the
// generation and the rest of the bookkeeping stay.
[[nodiscard]] Result<TaskSyncV2StateTask, std::string> apply_field_writes(
    const TaskSyncV2StateTask& previous, const FieldSource& source, std::span<const std::string> fields,
    std::string_view device_id, std::string_view op_id, std::uint64_t version);

}  // namespace qz::remote
