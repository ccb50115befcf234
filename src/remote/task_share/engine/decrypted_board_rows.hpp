#pragma once
// The device's local task rows of a decrypted shared board: live tasks (no
// tombstone) in board order (position, then id, both by bytes), each
// converted with its place and its locally stored images and attachments
// (and the local session that completed it, which no rewrite drops), and
// held to the rules of an encryptable task.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/records/task_projection.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// A task's device-local columns: its image list and attachment list (JSON
// list texts) and the session that completed it here.
struct LocalTaskMedia {
  std::string images = "[]";
  std::string attachments = "[]";
  std::string completed_session_id;
};

using LocalTaskMediaMap = std::map<std::string, LocalTaskMedia>;

// The device-local columns of every stored row of the board folder.
// "Failed to read shared-board task media: " + the store's text.
Result<LocalTaskMediaMap, std::string> read_shared_task_media(storage::Database& database,
                                                              std::string_view board_path);

// The checks of a local task before it is shared encrypted, with their own
// texts ("Every task on a shared board must use a canonical UUID." ...).
Result<void, std::string> validate_shareable_task(const project_tasks::ProjectTask& task);

// One row: the projection at `place` (0-based) of the board at `project_path`.
Result<project_tasks::ProjectTask, std::string> project_decrypted_board_task(const TaskSyncV2Projection& task,
                                                                             std::size_t place,
                                                                             std::string_view project_path,
                                                                             const LocalTaskMediaMap& media);

// Every live task of `state` in board order; the first failure and no rows.
Result<std::vector<project_tasks::ProjectTask>, std::string> rebuild_local_board_tasks(
    const TaskSyncV2BoardState& state, std::string_view project_path, const LocalTaskMediaMap& media);

}  // namespace qz::remote
