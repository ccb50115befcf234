#pragma once
// Whether a supervised merge-integration run owns a session or any
// repository the session durably belongs to: the admission check before a
// prompt reaches the session's agent, before its agent is started again, or
// before its reserved workspace is given back. Holds no lock when it
// returns: a run that starts afterwards is not seen.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::storage {
class Database;
}
namespace qz::agents {
class HiddenRepositoryWriters;
class LiveSessions;
struct LiveSessionRecord;
}  // namespace qz::agents

namespace qz::merge_integration {

// The repositories of a live session: its project, then the checkout its
// agent works in (its workspace, else its worktree).
[[nodiscard]] std::vector<std::string> live_repository_paths(const agents::LiveSessionRecord& record);

// The session guard first, then the repository guard for each path: the
// `registered` ones (a live record's, a spec-writer helper's), else those of
// the session's stored row (project and worktree; an unknown session has
// none). The paths are checked in byte order, exact duplicates once; the
// first refusal is returned unchanged. A failed row listing: "Could not
// resolve durable session repository: {error}", also with supervised Git
// integration switched off, where both guards pass. Blocking.
Result<void, std::string> guard_durable_session_repository(storage::Database& database, const std::string& session_id,
                                                           std::optional<std::vector<std::string>> registered);

// The same judgement of `registered` paths on reads the caller made
// beforehand, in one transaction: the active run that owns the session and
// the active runs, decoded (a path inside an owned folder is owned, a
// verified run no longer owns its project), as the guard judges them. Refuses with the same texts, a failed read as
// the guard reading it would.
Result<void, std::string> judge_durable_session_repository(
    const Result<std::optional<std::string>>& session_owner,
    const Result<std::vector<storage::ActiveMergeIntegrationEntry>>& active_runs, const std::string& session_id,
    std::vector<std::string> registered);

// The same for a session looked up in the session core's tables: its live
// record, else the spec-writer helper table (its one path), else its stored
// row.
boost::asio::awaitable<Result<void, std::string>> resolve_durable_session_repository(
    storage::Database& database, agents::LiveSessions& live_sessions, agents::HiddenRepositoryWriters& hidden_writers,
    std::string session_id);

}  // namespace qz::merge_integration
