#pragma once
// Whether a supervised merge-integration run owns a session or any
// repository the session durably belongs to, before an ordinary prompt
// reaches the session's agent.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}
namespace qz::agents {
struct AppState;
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

// The admission check before a session's agent is started again or its
// reserved workspace is given back: the session guard first, then every
// path the session durably belongs to, taken from its live record (project,
// then its workspace, else its worktree), else from the spec-writer helper
// table (its one path), else from its stored row (project and worktree).
// The paths are checked in byte order, exact duplicates once; the first
// refusal is returned unchanged. An unknown session passes. A failed row
// listing: "Could not resolve durable session repository: {error}".
// Holds no lock when it returns.
boost::asio::awaitable<Result<void, std::string>> resolve_durable_session_repository(agents::AppState& state,
                                                                                     std::string session_id);

}  // namespace qz::commands
