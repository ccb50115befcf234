#pragma once
// The shell check every queued or received operation passes before it is
// stored: its identifiers, texts and counters present, its asset references
// a valid list, its schema and class known. The ciphertext is not opened.

#include <string>

#include "core/result.hpp"
#include "remote/store/task_sync_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// "Task-sync operation shell is invalid." / "Task-sync operation asset
// references are invalid."
[[nodiscard]] Result<void, std::string> check_operation_shell(const remote::QueuedTaskSyncOperation& operation);

// The shell check, then the store's journal (its failure's display text).
[[nodiscard]] Result<void, std::string> journal_checked_inbox_operation(
    storage::Database& database, const remote::QueuedTaskSyncOperation& operation, std::int64_t server_sequence,
    std::int64_t received_at);

}  // namespace qz::remote
