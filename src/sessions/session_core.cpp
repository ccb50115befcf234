/*
 * Gives feature flows a narrow view of AppState by forwarding to it. The accessors return
 * references or pointers to objects AppState holds, and the operations pass AppState on to free
 * functions of the same name in this namespace. The only state here is the shared pointer, checked
 * once in the constructor, so the other methods use it without a null check.
 */
#include "sessions/session_core.hpp"

#include <utility>

#include "agents/app_state.hpp"
#include "core/panic/panic.hpp"
#include "sessions/closed_managed_session.hpp"
#include "sessions/managed_session_cancel.hpp"
#include "sessions/orchestration_ownership.hpp"

namespace qz::sessions {

// Takes a share of the ownership, so AppState lives at least as long as this object. The check
// reads the member and not the parameter, which is already empty after the move.
SessionCore::SessionCore(std::shared_ptr<agents::AppState> state) : state_(std::move(state)) {
  if (state_ == nullptr) QZ_PANIC("SessionCore needs the application's AppState");
}

agents::AppState& SessionCore::app_state() const { return *state_; }

// Returns a reference to AppState's own pointer without adding an owner; a step that must outlive
// the call has to copy it.
const std::shared_ptr<storage::Database>& SessionCore::database() const { return state_->database; }

const std::shared_ptr<sync::AsyncMutex>& SessionCore::worktree_lifecycle_gate() const {
  return state_->worktree_lifecycle_gate;
}

// The method is const but the table can be changed: const covers the pointer held here, not the
// AppState behind it. The same goes for the other accessors that return a plain reference.
agents::LiveSessions& SessionCore::live_sessions() const { return state_->live_sessions; }

agents::LiveAgents& SessionCore::live_agents() const { return state_->live_agents; }

agents::ProcessRecoveryAuthorities& SessionCore::process_recovery_authorities() const {
  return state_->process_recovery_authorities;
}

agents::HiddenRepositoryWriters& SessionCore::hidden_repository_writers() const {
  return state_->hidden_repository_writers;
}

agents::LifecycleTransitions& SessionCore::lifecycle_transitions() const { return state_->lifecycle_transitions; }

agents::SessionModes& SessionCore::session_modes() const { return state_->session_modes; }

agents::CliSessionIds& SessionCore::cli_session_ids() const { return state_->cli_session_ids; }

agents::CodexMultiAgentSessions& SessionCore::codex_multi_agent_sessions() const {
  return state_->codex_multi_agent_sessions;
}

const std::shared_ptr<agents::ReviewEventRegistry>& SessionCore::review_events() const { return state_->review_events; }

// A borrowed pointer without ownership, read afresh at each call, so test it for null before use.
agents::ApprovalBroker* SessionCore::approval_broker() const { return state_->approval_broker.get(); }

agents::OrchestrationSessionSlot& SessionCore::orchestration_sessions() const { return state_->orchestration_sessions; }

agents::ManagedSessionCancellationSlot& SessionCore::managed_session_cancellation() const {
  return state_->managed_session_cancellation;
}

agents::TeamWorkerGate* SessionCore::team_worker_gate() const { return state_->team_worker_gate.get(); }

boost::asio::awaitable<Result<void, std::string>> SessionCore::restart_session_agent(
    shell::ApplicationHandle app, SessionRestartRequest request) const {
  // The sessions:: qualifier is needed here and in the operations below: inside the class the bare
  // name would find the member itself. The function receives a reference to AppState and no share
  // in it, so AppState must stay alive until the awaitable has finished.
  return sessions::restart_session_agent(std::move(app), *state_, std::move(request));
}

// The operations hand back the named function's own awaitable: nothing of
// this object is held across its suspension points.
boost::asio::awaitable<Result<bool, std::string>> SessionCore::is_orchestration_managed_session(
    std::string session_id) const {
  return sessions::is_orchestration_managed_session(*state_, std::move(session_id));
}

boost::asio::awaitable<Result<void, std::string>> SessionCore::refuse_orchestration_managed_session(
    std::string session_id, std::string_view verb) const {
  // The id is moved along, but the verb stays a view, so the caller keeps its text alive while the
  // awaitable runs.
  return sessions::refuse_orchestration_managed_session(*state_, std::move(session_id), verb);
}

boost::asio::awaitable<Result<bool, std::string>> SessionCore::run_abort_safe_teardown(std::string session_id,
                                                                                       ProcessAbsenceProof proof) const {
  return sessions::run_abort_safe_teardown(*state_, std::move(session_id), std::move(proof));
}

boost::asio::awaitable<Result<bool, std::string>> SessionCore::run_abort_safe_recovery_teardown(
    std::string token) const {
  return sessions::run_abort_safe_recovery_teardown(*state_, std::move(token));
}

boost::asio::awaitable<Result<void, std::string>> SessionCore::tear_down_session_recovery_authorities(
    std::string owner_session_id) const {
  return sessions::tear_down_session_recovery_authorities(*state_, std::move(owner_session_id));
}

boost::asio::awaitable<Result<bool, std::string>> SessionCore::cancel_managed_agent_session(
    std::string session_id) const {
  return sessions::cancel_managed_agent_session(*state_, std::move(session_id));
}

void SessionCore::drop_closed_managed_session(const std::string& session_id) const {
  // A direct call with nothing to await: the work is done on return, and the id is only borrowed
  // for that time.
  sessions::drop_closed_managed_session(*state_, session_id);
}

}  // namespace qz::sessions
