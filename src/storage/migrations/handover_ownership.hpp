#pragma once
// Start-up operations that keep handover workspace ownership sound: the
// ownership heal, which archives abandoned handover runs into
// handover_runs_released and removes them so they stop blocking their source
// session, and the workspace-key normalization (declared with the other
// steps in migration_steps_internal.hpp).
//
// Both take the bare connection that the start-up schema run is migrating,
// before the Database handle exists.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::storage::migration {

// One run released by the heal.
struct AbandonedHandoverLock {
  std::string run_id;
  std::string source_session_id;
  std::string source_workspace_path;
  std::optional<std::string> source_branch;
  std::string phase;
  std::string status;  // 'active', 'failed' or 'cancelled'
  std::string updated_at;
  // The run was still active, so it was holding the source session's
  // workspace and blocking its restore.
  bool blocked_restore = false;
};

// Releases, in one deferred transaction, every handover run that is not
// dated in the future and is either a failed or cancelled tombstone older
// than `stale_after_hours`, an active run that old whose target session is
// gone (or closed without having been open), or an active run older than 168
// hours whatever its target. Each is copied into handover_runs_released
// (replacing an archive row of the same id) with its release reason, then
// deleted. Returns them oldest first; on any failure nothing is released.
Result<std::vector<AbandonedHandoverLock>> release_abandoned_handover_ownership(Connection& connection,
                                                                                 std::int64_t stale_after_hours);

}  // namespace qz::storage::migration
