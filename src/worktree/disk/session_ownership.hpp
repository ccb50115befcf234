#pragma once
// What the low-disk flow asks of the session core. The low-disk
// session id must be new: no stored or live session, agent, process
// recovery or lifecycle transition may already own it; a named support
// session must still be a live, connected or idle session of the same
// project with a live agent. Runs on the async runtime; the stored rows are
// read on the blocking pool and each in-memory table is locked alone, only
// for its own look-up or copy, never across an await of another.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/disk/cleanup_checks.hpp"

namespace qz::agents {
class HiddenRepositoryWriters;
class LifecycleTransitions;
class LiveAgents;
class LiveSessions;
class ProcessRecoveryAuthorities;
struct StartupRecovery;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}

namespace qz::worktree {

// What the clean-up reads of the sessions: the main database (the stored
// rows) and the session core's tables, the very ones it hands out by type
// (the hidden repository writers for the writer gate's admission). All of
// them live until the process ends.
struct CleanupSessionSources {
  storage::Database& database;
  agents::LiveSessions& live_sessions;
  agents::LiveAgents& live_agents;
  agents::ProcessRecoveryAuthorities& process_recovery_authorities;
  agents::LifecycleTransitions& lifecycle_transitions;
  agents::HiddenRepositoryWriters& hidden_writers;
};

// The normalised id, or the first failure in this order: "debugSessionId
// must be a valid UUID", the database's display text when the rows cannot be
// read, "Session lifecycle registry is unavailable"; then, when any of the
// five sources knows the id, "debugSessionOwned: the low-disk session id is
// already owned by backend state". Every source is consulted before the
// verdict.
boost::asio::awaitable<Result<std::string, std::string>> ensure_low_disk_session_unowned(
    const CleanupSessionSources& sources, std::string debug_session_id);

// Nothing when the id is absent or blank; else the trimmed id once it names
// a live session that is connected or idle, of the same project
// (same_path), whose agent process is alive. Refusals, in this order:
// "supportSessionUnavailable: the support session is no longer registered",
// "supportSessionUnavailable: the support session is not connected or
// idle", "supportSessionProjectMismatch: the support session belongs to a
// different project", "supportSessionUnavailable: the support session no
// longer has a live agent process".
boost::asio::awaitable<Result<std::optional<std::string>, std::string>> check_support_session(
    const CleanupSessionSources& sources, std::string project_path, std::optional<std::string> support_session_id);

// Fails with "Session recovery is still in progress; cleanup is not yet
// safe" until the interface has reported the start-up session recovery
// complete (the flag never turns false again). Takes no lock.
Result<void, std::string> ensure_session_recovery_complete(const agents::StartupRecovery& recovery);

// The ids of the sessions that own a process recovery authority.
[[nodiscard]] std::set<std::string> recovering_process_session_ids(agents::ProcessRecoveryAuthorities& authorities);

// What the clean-up reads of the sessions, each source once and in this
// order: stored rows (newest first), the ids still marked open, the ids in a
// lifecycle transition, the live sessions (id, status, worktree path), the
// ids with an agent handle, the ids held for recovery.
struct CleanupSessionSnapshot {
  std::vector<storage::PersistedSession> rows;
  std::set<std::string> open_row_ids;
  std::set<std::string> lifecycle_ids;
  std::vector<LiveSessionView> live_sessions;
  std::set<std::string> agent_handle_ids;
  std::set<std::string> recovering_ids;
};

// Fails with the database's display text or "Session lifecycle registry is
// unavailable".
boost::asio::awaitable<Result<CleanupSessionSnapshot, std::string>> read_cleanup_session_snapshot(
    const CleanupSessionSources& sources);

}  // namespace qz::worktree
