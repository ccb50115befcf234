#pragma once
// Sharing a folder again that this device already shares as its owner: no
// second board is made. Every task of the folder goes through the shared
// task edit (whatever the board does not hold yet is queued as operations),
// then the board is settled with the cloud (the outbox sent, the inbox
// pulled) under the board's lock, and the binding as stored afterwards is
// the answer.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

boost::asio::awaitable<Result<storage::SharedTaskBoardBinding, std::string>> publish_shared_board(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id, UnixClock clock);

}  // namespace qz::remote
