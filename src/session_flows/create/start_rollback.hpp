#pragma once
// Taking a provisional session apart again after its start failed: its live
// registry entries and rows (or the recovery ownership it took over), its
// provisional worktree and the retry-blocking branch of a fresh start. Every
// step only logs its own trouble; the caller decides what the failure text
// says. Log target quillarbor_lib::commands::session, tag "[create_session]".

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "sessions/store/recovery_transfer.hpp"
#include "storage/records/stored_session_row.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// The branch a fresh isolated start made, and the commit it was made at.
struct FailedStartBranch {
  std::string branch;
  std::string expected_tip;
};

// Removes the provisional worktree of a failed start under the worktree
// lifecycle lock (the given guard, else the lock taken here), unless a row
// of a session that is neither closed nor errored still names it. True when
// there is no worktree (no lock is taken then) or the checkout is gone and
// git no longer lists it. Never fails.
boost::asio::awaitable<bool> cleanup_failed_start_worktree(agents::AppState& state, std::filesystem::path project,
                                                           std::optional<std::string> worktree_path,
                                                           std::optional<worktree::WorktreeLifecycleGuard> guard);

// Drops the session from the session registry, the CLI-id and the mode
// tables, then rolls back the recovery transfer (with a receipt) or deletes
// the session's rows. A recovery in place keeps its row: it is the recovered
// session's own; so does a start that wrote over the stored row of its id
// (`replaced_row`, what that row was): the row is put back as it was.
// Fails with the database's text.
boost::asio::awaitable<Result<void, std::string>> remove_provisional_session(
    agents::AppState& state, std::string session_id, std::optional<std::string> superseded_id,
    std::optional<sessions::RecoverySourceSnapshot> receipt, bool recovery_in_place,
    std::optional<storage::StoredSessionRow> replaced_row = std::nullopt);

// The retry-blocking branch of a failed fresh start removed, but only when
// it is provably this start's ("qz/" and a tip), no repository write is
// reserved, and no stored or live session names it. Takes the worktree
// lifecycle lock itself. Never fails; true when the branch is gone.
boost::asio::awaitable<bool> clean_failed_start_branch(agents::AppState& state, std::filesystem::path project,
                                                       FailedStartBranch identity);

}  // namespace qz::session_flows
