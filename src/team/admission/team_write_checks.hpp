#pragma once
// The Team worker write checks: is a session a bound Team worker, is its
// binding intact, may it write these targets now. A worker's first write of
// an assignment also proves that the Team base the work was planned on is
// still what the workspace holds, records that proof as a write lease, and
// invalidates the base when it moved. Everything fails closed: any doubt is
// a refusal with its reason.
//
// Synchronous: the database reads and git runs block the caller (each git
// run bounded by the runner's limit). The binding cache is held only to copy
// or store one entry. Log target quillarbor_lib::agents::claude_code::session.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "storage/records/team_runs.hpp"
#include "team/admission/team_dirty_scan.hpp"
#include "team/state/team_session_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

struct TeamWriteDecision {
  std::string run_id;
  std::string reason;
  bool allowed = false;
  friend bool operator==(const TeamWriteDecision&, const TeamWriteDecision&) = default;
};

// Nothing when the session is not a Team worker (callers then apply their
// ordinary rules). An empty target list still runs every binding check.
// `bindings` is the gate's table: checked against, and filled on a match.
[[nodiscard]] std::optional<TeamWriteDecision> check_team_session_binding(storage::Database& database,
                                                                          TeamSessionBindings& bindings,
                                                                          const std::string& session_id,
                                                                          const std::vector<std::string>& targets);

// The base and lease check of the worker's current assignment.
Result<void, std::string> validate_team_first_write_lease(storage::Database& database, const storage::TeamRunRow& run,
                                                          const std::string& session_id);

}  // namespace qz::team
