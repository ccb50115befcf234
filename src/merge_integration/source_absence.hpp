#pragma once
// Whether the source of a finish-branch run is really gone before a receipt
// may claim it: its durable session row says closed, no live session or
// agent process of it remains in this instance, and its worktree is no
// longer a Git worktree (or only debris the receipt says it left).

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::storage {
class Database;
}
namespace qz::agents {
class LiveAgents;
class LiveSessions;
}  // namespace qz::agents

namespace qz::merge_integration {

// Nothing when the session's agent process is positively absent according
// to the durable process-ownership records, otherwise the reason. Blocking.
using ProcessAbsenceProbe = std::function<std::optional<std::string>(const std::string& session_id)>;

// The probe the application passes: "The source process is not positively
// absent: {detail}".
[[nodiscard]] std::optional<std::string> process_absence_probe(const std::string& session_id);

// Nothing, or "The receipt's exact durable source session no longer
// exists.", "The durable source session no longer matches the exact receipt
// identity.", "The durable source session is not positively persisted as
// closed." (when `require_closed`), "The source session is already closed,
// so retained-worktree state cannot be claimed." (when not), "Couldn't
// verify the durable source session: {error}". Blocking (database).
[[nodiscard]] std::optional<std::string> verify_durable_source_session(storage::Database& database,
                                                                       const storage::MergeIntegrationRun& run,
                                                                       bool require_closed);

// The first blocking reason, or nothing when the source is proven absent.
// Each live map is locked only while it is searched; the database, Git and
// file-system work runs on the blocking pool.
boost::asio::awaitable<std::optional<std::string>> check_source_absence(storage::Database& database,
                                                                        agents::LiveSessions& live_sessions,
                                                                        agents::LiveAgents& live_agents,
                                                                        storage::MergeIntegrationRun run,
                                                                        ProcessAbsenceProbe probe);

}  // namespace qz::merge_integration
