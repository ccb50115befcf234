/*
 * Republishes a board this device already has, without making a new one. The tasks are read once,
 * passed one by one through require_v2_board, and then settle_shared_board exchanges changes with
 * the cloud under the board's lock. The binding is read again at the end because settling may have
 * changed the stored row. An error at any task ends the call before settling, and what earlier
 * tasks had queued is not undone here.
 */
#include "remote/task_share/sharing/share_publication.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/task_share/edits/board_settle.hpp"
#include "remote/task_share/edits/shared_task_edits.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

using project_tasks::ProjectTask;
using storage::SharedTaskBoardBinding;

Result<std::vector<ProjectTask>, std::string> read_publishable_tasks(storage::Database& database,
                                                                     const std::string& board) {
  QZ_TRY(std::optional<SharedTaskBoardBinding> binding, find_shared_task_board_row(database, board));
  if (!binding) return fail(std::string(kNoLocalBoardBinding));
  // All three must hold; a key_pending binding, for example, is refused although its row exists.
  if (binding->protocol_version != "task-sync-v2" || binding->schema_version != 2 || binding->state != "active") {
    return fail(std::string("This shared board is not ready to publish encrypted files and images."));
  }
  auto tasks = project_tasks::list_project_task_rows(database, binding->board_path);
  if (!tasks) return fail("Failed to load shared-board tasks for encrypted media upload: " + tasks.error().display());
  return std::move(*tasks);
}

// No state is tested here, unlike in read_publishable_tasks, so a board that stopped being active
// during the settling is returned with the state now stored.
Result<SharedTaskBoardBinding, std::string> read_published_binding(storage::Database& database,
                                                                   const std::string& board) {
  QZ_TRY(std::optional<SharedTaskBoardBinding> binding, find_shared_task_board_row(database, board));
  if (!binding) {
    return fail(std::string("The local shared-board binding disappeared while publishing encrypted files and images."));
  }
  return std::move(*binding);
}

}  // namespace

boost::asio::awaitable<Result<SharedTaskBoardBinding, std::string>> publish_shared_board(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id, UnixClock clock) {
  auto read = [database, shared_project_id] { return read_publishable_tasks(*database, shared_project_id); };
  QZ_CO_TRY(std::vector<ProjectTask> tasks, co_await blocking_step(std::move(read)));
  // A task the board already holds as it is comes back unchanged and
  // queues nothing.
  for (ProjectTask& task : tasks) {
    QZ_CO_TRY_VOID(co_await require_v2_board(context, database, std::move(task), clock()));
  }
  // The lock is taken after the edits, so it covers the settling and the final read but not the
  // queuing above.
  const std::shared_ptr<sync::AsyncMutex> board_lock = board_locks.lock_for(shared_project_id);
  const sync::AsyncMutex::Guard serialised = co_await board_lock->lock();
  QZ_CO_TRY_VOID(co_await settle_shared_board(context, database, shared_project_id));
  auto reread = [database, shared_project_id] { return read_published_binding(*database, shared_project_id); };
  co_return co_await blocking_step(std::move(reread));
}

}  // namespace qz::remote
