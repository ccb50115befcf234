/*
 * Refuses a board state in which a task that is not a tombstone lists shared assets; tombstones
 * are skipped, and an empty state passes.
 */
#include "remote/task_share/sync/shared_task_media.hpp"

#include "core/app_error.hpp"
namespace qz::remote {

Result<void, std::string> require_receivable_media(const TaskSyncV2BoardState& state) {
  for (const auto& [id, entry] : state) {
    if (!entry.task.tombstone && !entry.task.shared_assets.empty()) return fail(std::string(kSharedMediaUnavailable));
  }
  return {};
}

}  // namespace qz::remote
