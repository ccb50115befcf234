#pragma once
// The second half of a board's inbox: pending rows, verified again against
// the binding and their signer's current device record (they may have waited
// across restarts and rotations), opened under the board's frame keys
// (board_frames) and merged into its verified state; then the state, the
// task rows, the applied rows and the cursor's applied mark are written in
// one transaction, and the new mark is acknowledged to the cloud. No database
// lock is held across a request.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "remote/store/shared_board_projection.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// Leaves a warning when installing a board's state set aside rows of an
// older generation, epoch or high water: local edits that will never be
// sent, and received operations that will never be applied.
void log_settled_rows(std::string_view shared_project_id, const remote::ProjectionOutcome& outcome);

// Tells the cloud how far this device applied the board's log when the
// cursor's acknowledged mark is behind its applied mark, and records the
// confirmation; nothing is sent otherwise.
boost::asio::awaitable<Result<void, std::string>> acknowledge_applied_cursor(
    std::shared_ptr<storage::Database> database, const CloudCall& call, std::string shared_project_id,
    std::string device_id);

// Applies the board's oldest pending rows (at most 100) and acknowledges
// them. The updated binding; none when nothing was pending (no state read,
// no request made).
boost::asio::awaitable<Result<std::optional<storage::SharedTaskBoardBinding>, std::string>>
apply_pending_inbox_operations(TaskShareContext context, std::shared_ptr<storage::Database> database,
                               const CloudCall& call, storage::SharedTaskBoardBinding binding, std::string account_id,
                               std::string device_id);

}  // namespace qz::remote
