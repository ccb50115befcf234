#pragma once
// One local operation made ready for the outbox: its plaintext sealed under
// the frame key of the board's epoch (board_frames) with the operation's
// header as associated data, the frame's hash, and this device's signature
// over the header and that hash.

#include <string>

#include "core/result.hpp"
#include "remote/store/task_sync_records.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {

// The event must pass the operation check; the row is what the outbox
// stores and the append sends.
[[nodiscard]] Result<remote::QueuedTaskSyncOperation, std::string> seal_signed_operation(const TaskSyncV2Event& event,
                                                                                          const Key32& epoch_key,
                                                                                          const Key32& signing_seed);

}  // namespace qz::remote
