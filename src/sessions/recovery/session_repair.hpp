#pragma once
// apply_session_repair: one of the recovery panel's six repairs of a stuck
// session. A repair that finds nothing to do, or finds it unsafe to act,
// answers `applied` false with a sentence saying why; the command fails
// only for an unknown session or when a store, the file system or the
// process-ownership records report a failure. Each repair checks its own
// preconditions when it runs (no lock is held around a repair); the agent
// table is held while an interrupt or a thread reset is awaited. Every
// outcome is logged with the repair's name, its applied flag and its detail.
//
// Beyond the sentences of the outcome table:
// - clearGitIndexLock also leaves the lock alone while a process holds it
//   open, or while another session with a running agent works in the same
//   checkout ("... Let it finish, then clear the lock.", "... Stop that
//   session first, then clear the lock.");
// - killOrphanCliProcesses kills through a pidfd after checking each
//   process's identity again, never by a bare pid;
// - clearRepositoryAttention releases a stranded run by moving its ledger
//   row from 'active' to 'cancelled' (revision + 1); no active row is
//   deleted.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "sessions/recovery/session_recovery_records.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

// "No session is registered with id {id}", a store's "Database error: ..."
// text, "Couldn't remove {lock file}: {error}", "Couldn't check who holds
// {lock file}: {error}", or the process-ownership error's text.
boost::asio::awaitable<Result<sessions::SessionRepairResult, std::string>> apply_session_repair(
    agents::AppState& state, std::string session_id, sessions::SessionRepairAction repair);

}  // namespace qz::sessions
