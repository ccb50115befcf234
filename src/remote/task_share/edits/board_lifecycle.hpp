#pragma once
// The ends of a share and its title: the owner deleting the cloud board
// (the folder keeps its tasks; the binding and every task-sync row of the
// board go), the owner publishing the board's stored title, and an editor
// leaving (the board's tasks and this device's epoch key go; the binding
// stays as "left"). The owner and role checks run before the cloud is
// asked; a leave the cloud accepted is final there, and a local row that
// then cannot be marked left is reported and left as it was.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

boost::asio::awaitable<Result<void, std::string>> unshare_task_share(TaskShareContext context,
                                                                     BoardPathLocks& board_locks,
                                                                     std::shared_ptr<storage::Database> database,
                                                                     std::string shared_project_id);

// True when the cloud confirmed the title, false when it does not know the
// board (404).
boost::asio::awaitable<Result<bool, std::string>> sync_task_share_presentation(
    TaskShareContext context, std::shared_ptr<storage::Database> database, std::string shared_project_id);

boost::asio::awaitable<Result<void, std::string>> leave_task_share(TaskShareContext context,
                                                                   BoardPathLocks& board_locks,
                                                                   std::shared_ptr<storage::Database> database,
                                                                   std::string membership_id);

}  // namespace qz::remote
