#pragma once
// Bringing one shared board up to date from the cloud's operation log: what
// was applied is acknowledged first, then one page (at most 100) after this
// device's high-water mark is pulled and checked as a whole and operation by
// operation (envelope, binding, signer, signature) before anything is
// stored; the verified page is journaled into the inbox, the cursor moves to
// the page's high water, and the pending inbox is applied. One call pulls
// one page. Calls for one board run one after the other under its lock.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"
#include "remote/task_share/task_share_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

boost::asio::awaitable<Result<TaskShareInboxSyncResult, std::string>> sync_task_share_inbox(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id);

// One pass of the same, for a caller that holds the board's lock already.
boost::asio::awaitable<Result<TaskShareInboxSyncResult, std::string>> pull_inbox_batch(
    TaskShareContext context, std::shared_ptr<storage::Database> database, std::string shared_project_id);

}  // namespace qz::remote
