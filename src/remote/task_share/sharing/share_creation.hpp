#pragma once
// Sharing a folder's local task list as a new end-to-end encrypted board
// owned by this device's account. Everything the cloud receives is sealed
// or signed here: the tasks travel as one snapshot sealed under the board's
// first epoch key (derived from a fresh project root) and signed by this
// device. Nothing local is written until the cloud's reply has been
// checked; then the board's rows, its active binding and its reconstruction
// state are installed in one transaction, so a creation that fails leaves
// the folder's list as it was, editable, and a new call starts afresh.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"
#include "remote/task_share/sharing/direct_create_wires.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// The reply against the binding it was made for and this device.
[[nodiscard]] Result<void, std::string> check_direct_create_result(const DirectCreateResponseWire& reply,
                                                                   const storage::SharedTaskBoardBinding& binding,
                                                                   std::string_view device_id);

// The new board's active binding; for a folder this device already shares
// as owner and whose share is active, the board is published again and
// settled (share_publication.hpp) and its binding as stored is the answer.
// Calls for one path run one after the other under its lock in `locks`;
// `board_locks` holds the per-board locks.
boost::asio::awaitable<Result<storage::SharedTaskBoardBinding, std::string>> create_task_share(
    TaskShareContext context, BoardPathLocks& locks, BoardPathLocks& board_locks,
    std::shared_ptr<storage::Database> database, std::string board_path, UnixClock clock);

}  // namespace qz::remote
