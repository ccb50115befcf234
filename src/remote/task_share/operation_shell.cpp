/*
 * Refuses a queued operation by its outer values alone, then hands an accepted one to the journal.
 * The check comes first and returns early, so a refused operation never reaches the database.
 */
#include "remote/task_share/operation_shell.hpp"

#include <vector>

#include "core/app_error.hpp"
#include "core/json/json.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/operation_check.hpp"

namespace qz::remote {

Result<void, std::string> check_operation_shell(const remote::QueuedTaskSyncOperation& op) {
  constexpr std::string_view kInvalidShell = "Task-sync operation shell is invalid.";
  // A sequence may be 0, while generation and epoch start at 1.
  if (op.shared_project_id.empty() || op.operation_id.empty() || op.actor_device_id.empty() || op.ciphertext.empty() ||
      op.ciphertext_hash.empty() || op.signature.empty() || op.actor_sequence < 0 || op.membership_generation < 1 ||
      op.key_epoch < 1) {
    return fail(std::string(kInvalidShell));
  }
  // The references are stored as JSON text, so they are decoded before the list rule can run. Text
  // that does not decode has its own message; a decoded list that breaks the rule gets the general
  // one.
  auto refs = json::decode_text<std::vector<std::string>>(op.asset_refs_json);
  if (!refs) return fail(std::string("Task-sync operation asset references are invalid."));
  if (op.schema_version != 2 || !is_operation_class(op.operation_class) || !check_asset_reference_list(*refs)) {
    return fail(std::string(kInvalidShell));
  }
  return {};
}

Result<void, std::string> journal_checked_inbox_operation(storage::Database& database,
                                                          const remote::QueuedTaskSyncOperation& operation,
                                                          std::int64_t server_sequence, std::int64_t received_at) {
  QZ_TRY_VOID(check_operation_shell(operation));
  auto journaled = remote::journal_inbox_operation(database, operation, server_sequence, received_at);
  if (!journaled) return fail(journaled.error().display());
  return {};
}

}  // namespace qz::remote
