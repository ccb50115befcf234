#pragma once
// The first state of a board being shared: every local task as a state task
// written by this device's creation, at a fixed-width numbered position in
// local list order, and the board's title taken from its folder path.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/task_share/records/asset_records.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {

inline constexpr std::size_t kMaxSharedBoardTasks = 10000;
inline constexpr std::size_t kMaxBoardTitleCharacters = 200;

using AssetReferencesByTask = std::map<std::string, std::vector<TaskSyncV2AssetDescriptor>>;

// The last non-blank piece of the path (split at "/" and "\"), trimmed, at
// most 200 characters; "Shared board" when there is none.
[[nodiscard]] std::string board_title_from_path(std::string_view board_path);

// The shared form of one task entering a board: generation 1, every
// versioned field at `board_version` and written by (device, operation).
[[nodiscard]] Result<TaskSyncV2StateTask, std::string> build_task_projection(
    const project_tasks::ProjectTask& task, std::string position, std::vector<TaskSyncV2AssetDescriptor> assets,
    std::string_view device_id, std::string_view op_id, std::uint64_t board_version);

// Every task keyed by id, positioned by (order_index, created_at, id).
[[nodiscard]] Result<std::map<std::string, TaskSyncV2StateTask>, std::string> build_initial_board_tasks(
    const std::vector<project_tasks::ProjectTask>& tasks, const AssetReferencesByTask& assets,
    std::string_view device_id);

}  // namespace qz::remote
