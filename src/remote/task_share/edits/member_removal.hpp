#pragma once
// The owner removing one collaborator: the board moves to the next
// membership generation and key epoch in the same cloud step, so the removed
// device can read nothing written afterwards, and the editors who stay wait
// for the new key (the owner's pending connections hand it out).
//
// Everything that can be refused is refused before the cloud hears of it:
// the owner removing themselves, a board that is not this owner's, not
// active, not synchronised, or whose generation and key epoch differ; a
// roster that moved on. The board is settled first (outbox sent, inbox
// pulled) and the whole run holds the board's lock. A receipt that passes
// every check is recorded at once as the board's pending rotation; the
// install (new epoch key, binding, state, task rows, stale outbox rows
// retired) is then finished from that record, now, on a retry, or at the
// next start, so a failure after the cloud rotated never strands the board.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/remove_and_rotate_statement.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

boost::asio::awaitable<Result<TaskShareMemberRemovalWire, std::string>> remove_task_share_member(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id, std::string member_account_id, UnixClock clock);

// Finishes every rotation the cloud confirmed and this device did not
// install (start-up); the number finished. A board that still fails keeps
// its record for the next try.
boost::asio::awaitable<Result<int, std::string>> finish_pending_rotations(TaskShareContext context,
                                                                          BoardPathLocks& board_locks,
                                                                          std::shared_ptr<storage::Database> database,
                                                                          UnixClock clock);

}  // namespace qz::remote
