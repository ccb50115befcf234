#pragma once
// SessionCore: the one door through which a feature flow reaches the session
// core, in place of AppState. A flow that starts, restores or closes sessions
// of its own (the spec writer's hidden helpers, Team's leads and workers,
// orchestration's managed sessions and reviewers, the OpenCode handover
// through the road's extension of it) takes this object, never AppState;
// AppState keeps everything it holds, and the rest of it (the project
// context, the approval hooks, the remote bus, the turn bookkeeping) stays
// out of the flows' sight.
//
// What it gives, and nothing more:
// - the session core's tables a flow takes part in, by their type: the live
//   sessions and agents, the recovery authorities of started helpers not yet
//   published, the hidden repository writers, the lifecycle claims, the
//   session modes, the agent CLIs' conversation ids, the Codex multi-agent
//   switches, the reviewer sessions under a backend turn; and the main
//   database, the worktree lifecycle gate and the tool-approval broker. Each
//   accessor answers the very object AppState holds (its lock and place in
//   the lock order unchanged), never a copy.
// - the slots the orchestration and Team put their own objects in at their
//   set-up steps (the managed-session registry and cancellation, the Team
//   worker gate): a reader finds what is installed in them now.
// - start: an existing session's agent started again
//   (sessions/session_restart.hpp).
// - look-up: whether an orchestration run owns a session, and the refusal
//   for one it does.
// - close: the abort-safe teardowns, which stop an agent before anything it
//   may still write is touched (sessions/abort_safe_teardown.hpp), the
//   cancellation of a managed session (sessions/managed_session_cancel.hpp)
//   and the drop of a closed one's state (sessions/closed_managed_session.hpp).
// The session road (session_flows/session_road.hpp) adds the start of a new
// session and what a turn driven from above the road needs; a flow above the
// road takes that instead.
//
// A flow that needs only one or two tables takes those by their type (the
// start-up registers each table on its own), not this door.
//
// Built once at start-up on the application's AppState and registered by its
// type; it shares AppState's ownership, so both live until the process ends.
// It keeps nothing of its own and needs no lock. The operations run on the
// caller's executor exactly as the functions they name; their texts and the
// locks they take are those functions'.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "agents/events/managed_session_cancellation.hpp"
#include "agents/events/orchestration_sessions.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/session_restart.hpp"

namespace qz::agents {
struct AppState;
class ApprovalBroker;
class CliSessionIds;
class CodexMultiAgentSessions;
class HiddenRepositoryWriters;
class LifecycleTransitions;
class LiveAgents;
class LiveSessions;
class ProcessRecoveryAuthorities;
class ReviewEventRegistry;
class SessionModes;
class TeamWorkerGate;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}
namespace qz::sync {
class AsyncMutex;
}

namespace qz::sessions {

class SessionCore {
 public:
  // Panics on a null state: the session core exists before any flow runs.
  explicit SessionCore(std::shared_ptr<agents::AppState> state);
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  // The main database: never null; shared so that a blocking step can keep
  // it alive past its call.
  [[nodiscard]] const std::shared_ptr<storage::Database>& database() const;
  // What acquire_worktree_lifecycle_lock queues on: the process's one gate.
  [[nodiscard]] const std::shared_ptr<sync::AsyncMutex>& worktree_lifecycle_gate() const;
  [[nodiscard]] agents::LiveSessions& live_sessions() const;
  [[nodiscard]] agents::LiveAgents& live_agents() const;
  [[nodiscard]] agents::ProcessRecoveryAuthorities& process_recovery_authorities() const;
  [[nodiscard]] agents::HiddenRepositoryWriters& hidden_repository_writers() const;
  [[nodiscard]] agents::LifecycleTransitions& lifecycle_transitions() const;
  [[nodiscard]] agents::SessionModes& session_modes() const;
  [[nodiscard]] agents::CliSessionIds& cli_session_ids() const;
  [[nodiscard]] agents::CodexMultiAgentSessions& codex_multi_agent_sessions() const;
  // Never null; shared so that a task can keep it alive past its call.
  [[nodiscard]] const std::shared_ptr<agents::ReviewEventRegistry>& review_events() const;
  // Null while no tool-approval broker runs.
  [[nodiscard]] agents::ApprovalBroker* approval_broker() const;

  // The slots themselves: the orchestration installs its own objects in the
  // first two at its set-up step; until then they hold the empty defaults.
  [[nodiscard]] agents::OrchestrationSessionSlot& orchestration_sessions() const;
  [[nodiscard]] agents::ManagedSessionCancellationSlot& managed_session_cancellation() const;
  // Null until the Team code installs its own.
  [[nodiscard]] agents::TeamWorkerGate* team_worker_gate() const;

  // Start (sessions/session_restart.hpp): the caller holds the session's
  // lifecycle claim and the worktree lifecycle lock.
  boost::asio::awaitable<Result<void, std::string>> restart_session_agent(shell::ApplicationHandle app,
                                                                          SessionRestartRequest request) const;

  // Look-up (sessions/orchestration_ownership.hpp).
  boost::asio::awaitable<Result<bool, std::string>> is_orchestration_managed_session(std::string session_id) const;
  boost::asio::awaitable<Result<void, std::string>> refuse_orchestration_managed_session(std::string session_id,
                                                                                        std::string_view verb) const;

  // Close (sessions/abort_safe_teardown.hpp).
  boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_teardown(std::string session_id,
                                                                            ProcessAbsenceProof proof) const;
  boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_recovery_teardown(std::string token) const;
  boost::asio::awaitable<Result<void, std::string>> tear_down_session_recovery_authorities(
      std::string owner_session_id) const;
  boost::asio::awaitable<Result<bool, std::string>> cancel_managed_agent_session(std::string session_id) const;
  // Marks the live record closed and discards the managed session's state.
  void drop_closed_managed_session(const std::string& session_id) const;

 protected:
  // What an extension of the door (the session road's) runs its own steps on.
  [[nodiscard]] agents::AppState& app_state() const;

 private:
  std::shared_ptr<agents::AppState> state_;
};

}  // namespace qz::sessions
