#pragma once
// What the low-disk flow asks of the application state. The low-disk
// session id must be new: no stored or live session, agent,
// process recovery or lifecycle operation may already own it. Runs on the
// async runtime; the stored rows are read on the blocking pool and each
// in-memory table is locked only for its own look-up.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::worktree {

// The normalised id, or "debugSessionId must be a valid UUID",
// "debugSessionOwned: the low-disk session id is already owned by backend
// state", or the database's display text when the rows cannot be read.
boost::asio::awaitable<Result<std::string, std::string>> ensure_low_disk_session_unowned(agents::AppState& app,
                                                                                        std::string debug_session_id);

// Fails with "Session recovery is still in progress; cleanup is not yet
// safe" until the interface has reported the start-up session recovery
// complete (the flag never turns false again). Takes no lock.
Result<void, std::string> ensure_session_recovery_complete(const agents::AppState& app);

}  // namespace qz::worktree
