#pragma once
// Whether a project's task list is bound to a live task-sync v2 shared
// board: a board still waiting for its key, active or paused. Changes to such
// a list must travel as the board's signed operations, so the paths that
// write project_tasks directly for automation refuse it.

#include <string_view>

#include "core/result.hpp"

namespace qz::storage {

class Database;

// A blank path is never shared (no query). "Read task-board sync guard: " +
// error.
Result<bool> has_active_shared_board(Database& database, std::string_view project_path);

}  // namespace qz::storage
