#pragma once
// Whether a supervised merge-integration run owns a session or any
// repository the session durably belongs to, before an ordinary prompt
// reaches the session's agent.

#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::commands {

// The paths a session belongs to: from its live record when it has one,
// else from its row (`stored`, read by the caller; none: no row).
struct SessionRepositoryPaths {
  std::optional<std::string> project_path;
  std::optional<std::string> worktree_path;
};

// Refuses with the guard's text when an active run owns the session
// ("Supervised Git integration {run} owns this session. ...") or one of the
// paths ("... owns this repository/worktree. ..."). Blocking (database, path
// resolution).
Result<void, std::string> check_durable_session_repository(storage::Database& database, const std::string& session_id,
                                                           const SessionRepositoryPaths& paths);

}  // namespace qz::commands
