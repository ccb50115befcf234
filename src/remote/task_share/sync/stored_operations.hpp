#pragma once
// The checks of an operation read back from the cloud's log (a bootstrap or
// a pull page) before it is journaled, and of an inbox row before it is
// applied. Neither opens a ciphertext: the signer's binding and signature
// come first.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/store/task_sync_records.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/sync/sync_wires.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// A stored operation accepted for the board's binding: its server sequence
// and the inbox row it becomes (the cloud's received_at is dropped).
struct AcceptedStoredOperation {
  std::int64_t server_sequence = 0;
  remote::QueuedTaskSyncOperation operation;
};

[[nodiscard]] Result<AcceptedStoredOperation, std::string> verify_queued_operation(
    const StoredTaskSyncV2OperationWire& wire, std::string_view shared_project_id,
    const storage::SharedTaskBoardBinding& binding);

// The signed header of a stored row, checked.
[[nodiscard]] Result<TaskSyncV2OperationHeader, std::string> operation_header_from_row(
    const remote::QueuedTaskSyncOperation& row);

inline constexpr std::string_view kOperationSignerNotCurrent =
    "The task-sync-v2 operation signer does not have the current board binding.";

// The signer's current participant binding, fetched anew for every
// operation (a binding can change between two operations of one page, and
// the cloud answers each look-up), its counters equal to the row's (else
// `signer_not_current`), its keys the ones pinned for the board, and the
// row's signature under its signing key. The header is returned for the
// opening of the frame.
boost::asio::awaitable<Result<TaskSyncV2OperationHeader, std::string>> verify_operation_signer(
    const CloudCall& call, std::shared_ptr<storage::Database> database, const remote::QueuedTaskSyncOperation& row,
    std::string_view signer_not_current);

}  // namespace qz::remote
