#pragma once
// Failure texts of the session commands: creation, closing, resumption,
// preserved-workspace actions, one-shot commands and disk clean-up. The
// interface shows them as they are.

#include <string>
#include <string_view>

namespace qz {
class AppError;
}

namespace qz::sessions {

// create_session
inline constexpr std::string_view kRequestedSessionIdNotUuid = "requestedSessionId must be a valid UUID";
inline constexpr std::string_view kWorktreeGuardNotAcquired = "Worktree lifecycle guard was not acquired";
inline constexpr std::string_view kWorktreeGuardDisappeared =
    "Worktree lifecycle guard disappeared before managed reserve";
inline constexpr std::string_view kManagedSpawnLostReservationToken =
    "Managed orchestration spawn lost its exact reservation token";
inline constexpr std::string_view kTeamLeadSessionGone = "The Team lead session no longer exists.";
// "Couldn't create an isolated workspace: <message of the isolated-workspace step>".
std::string isolated_workspace_failed_message(std::string_view cause);
// Background steps of create_session that aborted or were cancelled, with the
// runtime's description of the failure.
std::string disk_admission_task_failed_message(std::string_view runtime_text);
std::string base_tree_task_failed_message(std::string_view runtime_text);
std::string worktree_task_failed_message(std::string_view runtime_text);

// Preserved-workspace actions and worktree finalisation
inline constexpr std::string_view kNoRecordedIsolatedCheckout = "The session has no recorded isolated checkout.";
inline constexpr std::string_view kNoRecordedIsolatedBranch =
    "The Isolated workspace session has no recorded Git branch.";
// reconcile_session_cleanup
inline constexpr std::string_view kSourceSessionDisappearedDuringClose =
    "The source session disappeared while verifying its durable close.";
std::string durable_cleanup_close_unverified_message(const AppError& cause);
// Restore and resume validation
inline constexpr std::string_view kOpenCodeDurableRowMissing =
    "Cannot resume OpenCode because its durable session row is missing";

// run_oneshot_command: the child's pipe is absent once the process is registered.
inline constexpr std::string_view kOneshotStdoutNotCaptured =
    "One-shot command stdout was not captured after process registration";
inline constexpr std::string_view kOneshotStderrNotCaptured =
    "One-shot command stderr was not captured after process registration";

// Session disk clean-up: the lifecycle registry's lock is poisoned.
inline constexpr std::string_view kSessionLifecycleRegistryUnavailable = "Session lifecycle registry is unavailable";

}  // namespace qz::sessions
