#pragma once
// The recovery ownership transfer: a new session (the target) takes over the
// workspace identity of the session whose work it recovers (isolation,
// worktree path, branch, agent CLI conversation id), the source is retired,
// and a failed start is rolled back while the source is still exactly as the
// transfer left it. Each operation is one transaction under the database
// lock; argument checks and the resolution of the request's own worktree
// path run before the lock is taken.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/records/stored_session_row.hpp"

namespace qz::storage {
class Database;
}

namespace qz::sessions {

struct RecoveryOwnershipRequest {
  std::string_view target_session_id{};
  std::string_view isolation{};  // "worktree" or "shared"
  std::optional<std::string_view> worktree_path{};
  std::optional<std::string_view> branch{};
  std::optional<std::string_view> cli_session_id{};  // trimmed; blank counts as absent
  std::optional<std::string_view> source_session_id{};
  std::string_view closed_at{};  // RFC 3339, written when a live source is retired
  bool skip_source_workspace_match = false;
};

// The retired source's lifecycle before and after the transfer.
struct RecoverySourceSnapshot {
  std::string session_id{};
  std::string previous_status{};
  std::string retired_status{};
  std::optional<std::string> previous_closed_at{};
  std::optional<std::string> retired_closed_at{};
  bool previous_was_open = false;
  bool previous_is_pinned = false;
  bool retired_was_open = false;
  bool retired_is_pinned = false;
  friend bool operator==(const RecoverySourceSnapshot&, const RecoverySourceSnapshot&) = default;
};

// Refuses when a live session other than the target and the source holds
// any of the identity (a CLI id, or for a worktree recovery in the same
// project the same worktree location or branch), publishes the identity on
// the target and retires the source. nullopt when no source, or the target
// itself, is named. Any failure after the begin leaves everything as it was.
Result<std::optional<RecoverySourceSnapshot>> transfer_recovery_ownership(storage::Database& database,
                                                                          const RecoveryOwnershipRequest& request);

// Deletes the target session with its dependent rows (or, when the start
// wrote the target over a row it had already, puts that row back) and
// restores the source from the snapshot, guarded by the retired state: a
// source changed since the transfer fails the whole rollback (the target
// stays too).
Result<void> rollback_failed_recovery(storage::Database& database, std::string_view target_session_id,
                                      std::optional<std::string_view> source_session_id,
                                      const std::optional<RecoverySourceSnapshot>& snapshot,
                                      const std::optional<storage::StoredSessionRow>& replaced_target = std::nullopt);

}  // namespace qz::sessions
