#pragma once
// The last position in use on a shared task board, after which a task added
// at the end must be placed.

#include <optional>
#include <span>
#include <string>

namespace qz::remote {

// What the scan reads of one task of the board state.
struct BoardTaskPosition {
  std::string position;
  bool tombstone = false;  // the task is deleted
};

// The greatest position (by bytes; a prefix sorts first, upper case before
// lower case) among the tasks that are not deleted; nothing when there is none.
[[nodiscard]] std::optional<std::string> last_live_task_position(std::span<const BoardTaskPosition> tasks);

}  // namespace qz::remote
