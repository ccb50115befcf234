#pragma once
// The session reads of the recovery ownership transfer. They run on the
// transfer's own transaction (the caller holds the lock and the transaction)
// and return the record, nullopt when no session has the id, or the
// wrapper's error for the caller to word with the sentence below.

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::sessions {

struct RecoveryTarget {
  std::string project_path;
  std::optional<std::string> cli_session_id;
  friend bool operator==(const RecoveryTarget&, const RecoveryTarget&) = default;
};

struct RecoverySourceIdentity {
  std::optional<std::string> cli_session_id;
  bool is_pinned = false;
  bool auto_continue = false;
  friend bool operator==(const RecoverySourceIdentity&, const RecoverySourceIdentity&) = default;
};

struct RecoverySourceRow {
  std::string project_path;
  std::string isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::string status;
  std::optional<std::string> closed_at;
  bool was_open = false;
  bool is_pinned = false;
  friend bool operator==(const RecoverySourceRow&, const RecoverySourceRow&) = default;
};

Result<std::optional<RecoveryTarget>, storage::SqlError> read_recovery_target(storage::Connection& connection,
                                                                     std::string_view target_session_id);
Result<std::optional<RecoverySourceIdentity>, storage::SqlError> read_recovery_source_identity(
    storage::Connection& connection, std::string_view source_session_id);
Result<std::optional<RecoverySourceRow>, storage::SqlError> read_recovery_source_row(storage::Connection& connection,
                                                                            std::string_view source_session_id);

// The transfer's sentences for a failed read: "Read recovery target <id>
// failed: ", "Read recovery source identity <id> failed: ", "Read recovery
// source <id> failed: " + error.
AppError recovery_target_read_error(std::string_view target_session_id, const storage::SqlError& error);
AppError recovery_source_identity_read_error(std::string_view source_session_id, const storage::SqlError& error);
AppError recovery_source_read_error(std::string_view source_session_id, const storage::SqlError& error);

}  // namespace qz::sessions
