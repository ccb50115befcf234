#pragma once
// What a session start that failed gives back besides its rows and its
// worktree (start_rollback.hpp): its transient registrations, an agent
// process it already started, and, for a start made for an orchestration
// step, the managed spawn reservation. The order is fixed: the process
// first (nothing of the workspace is touched while it may still write),
// then the registrations, the in-memory entries and rows, the worktree,
// and the reservation last, whose settlement checks that nothing of the
// session is left. Log target quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "session_flows/create/start_rollback.hpp"
#include "sessions/managed_spawn_settlement.hpp"
#include "sessions/store/recovery_transfer.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// Drops the session's transient registrations: the project-context tool
// capabilities issued to it (while the bridge runs), its pending turn
// records, then its project-context lease. Never fails.
boost::asio::awaitable<void> release_session_registrations(agents::AppState& state, std::string session_id);

// Stops the agent process a failed start registered, through the abort-safe
// teardown with the process-ownership receipt check as its absence proof.
// True: this call stopped and removed it; false: none was registered.
// Fails with the teardown's text (the entry is then kept).
boost::asio::awaitable<Result<bool, std::string>> tear_down_failed_start_process(agents::AppState& state,
                                                                                 std::string session_id);

// The message unchanged without a managed spawn; otherwise the reservation
// is settled, and a refusal extends the message to "{message}; additionally
// failed to settle the managed spawn reservation: {settlement error}".
boost::asio::awaitable<std::string> append_spawn_settlement_failure(
    agents::AppState& state, std::string message, std::optional<sessions::ManagedSpawnContext> spawn);

// What a failed managed start hands to its roll-back.
struct FailedManagedStart {
  std::string session_id;
  // The session the start replaced, and what its retirement left (the
  // rollback puts its lifecycle back); a recovery in place keeps its row.
  std::optional<std::string> superseded_id = {};
  std::optional<sessions::RecoverySourceSnapshot> receipt = {};
  bool recovery_in_place = false;
  std::filesystem::path project_path;
  std::optional<std::string> worktree_path = {};
  // The worktree lifecycle lock, when the start still holds it.
  std::optional<worktree::WorktreeLifecycleGuard> guard = {};
  sessions::ManagedSpawnContext spawn;
};

// The registrations, the in-memory entries and rows, the worktree (also
// when the rows could not be rolled back), then the reservation's
// settlement, which is skipped when the rows failed. Success carries
// whether the worktree is proven gone; failure the rows' text, else the
// settlement's.
boost::asio::awaitable<Result<bool, std::string>> roll_back_failed_managed_start(agents::AppState& state,
                                                                                 FailedManagedStart start);

}  // namespace qz::session_flows
