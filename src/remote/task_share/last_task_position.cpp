/*
 * Finds the greatest live position in one pass, keeping a pointer into the caller's span and
 * copying only the winning text.
 */
#include "remote/task_share/last_task_position.hpp"

namespace qz::remote {

std::optional<std::string> last_live_task_position(std::span<const BoardTaskPosition> tasks) {
  const BoardTaskPosition* last = nullptr;
  for (const auto& task : tasks) {
    if (task.tombstone) continue;
    if (last == nullptr || task.position >= last->position) last = &task;
  }
  if (last == nullptr) return std::nullopt;
  return last->position;
}

}  // namespace qz::remote
