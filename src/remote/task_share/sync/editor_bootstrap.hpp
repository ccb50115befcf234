#pragma once
// Joining a board another account owns, as an editor, once its owner has
// sealed the board's epoch key for this device. Nothing the cloud returns is
// trusted: the membership, the key envelope (signature, then opening), the
// latest snapshot (creator binding, signature, opening, state hash, schema)
// and the operations after it (order, signer bindings, signatures) are all
// checked here before they are used. The binding, the reconstruction state
// and the tasks under "shared-board:<id>" are installed in one transaction;
// the operations are journaled and applied through the inbox. Calling it
// again for the same board is the recovery from any failure part way.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

boost::asio::awaitable<Result<storage::SharedTaskBoardBinding, std::string>> bootstrap_task_share_editor(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id);

}  // namespace qz::remote
