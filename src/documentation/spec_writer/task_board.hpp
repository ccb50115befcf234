#pragma once
// The spec writer's task board: the interface's serialised board kept as
// one opaque text per project (its active task plan), never parsed here.
// Blocking (the main database).

#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

// The active plan's text, none without one. "Failed to load spec writer state: " + error.
Result<std::optional<std::string>, std::string> load_task_board_state(storage::Database& database,
                                                                      const std::string& project_path);
// Updates the active plan, or starts one under "spec-" + a random UUID.
// "Failed to check existing state: ", "Failed to save spec writer state: ",
// "Failed to update spec writer state: " + error.
Result<void, std::string> save_task_board_state(storage::Database& database, const std::string& project_path,
                                                const std::string& state_json);
// An unknown id is no failure. "Failed to archive: " + error.
Result<void, std::string> archive_task_plan(storage::Database& database, const std::string& plan_id);
// An unknown id is no failure. "Failed to delete: " + error.
Result<void, std::string> delete_task_plan(storage::Database& database, const std::string& plan_id);

}  // namespace qz::documentation
