#pragma once
// AppState: the central shared state of the core, registered first among the
// managed state objects and alive until the process ends. It holds the main
// database handle and what the session, agent, approval and project-context
// features keep in memory between IPC calls.
//
// Created once by build_app_state at start-up with the open main database
// (there is no AppState without it) and every other member empty, false or
// zero. Members behind a shared_ptr can be cloned by background tasks that
// outlive one call; the rest are shared by sharing AppState itself. Each
// table is a small class whose data is reachable only under its own lock:
// nothing is protected by a lock on AppState as a whole. Asynchronous locks
// are for holders that wait across suspension points, blocking ones for short
// critical sections; flags and counters are atomics. The lock order is in
// docs/ARCHITECTURE.md.

#include <memory>

#include "agents/claude_code/cli_cache.hpp"
#include "agents/events/managed_session_cancellation.hpp"
#include "agents/events/orchestration_sessions.hpp"
#include "agents/events/review_event_registry.hpp"
#include "agents/events/session_event_channels.hpp"
#include "agents/recall_watcher_holds.hpp"
#include "agents/session_tables/cli_session_ids.hpp"
#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/lifecycle_transitions.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "agents/session_tables/message_locks.hpp"
#include "agents/session_tables/pending_control_requests.hpp"
#include "agents/session_tables/pending_verifications.hpp"
#include "agents/session_tables/process_recovery_authorities.hpp"
#include "agents/session_tables/session_modes.hpp"
#include "agents/session_tables/stop_signals.hpp"
#include "agents/spec_writer_session_check.hpp"
#include "agents/startup_recovery.hpp"
#include "core/sync/async_mutex.hpp"

namespace qz::storage {
class Database;
}
namespace qz::project_context {
class ContextManager;
class PromptContextEngine;
struct ContextBridgeSlot;
}  // namespace qz::project_context
namespace qz::agents {

class ApprovalBroker;
class RemoteEventBus;
class AgentEventTap;
class TeamWorkerGate;

struct AppState {
  // Panics on a null database: the main database is opened before AppState.
  explicit AppState(std::shared_ptr<storage::Database> main_database);

  // Shared handles.
  // The main database: set at construction, never null and never replaced.
  // Shared so that a background task can keep it alive past its call.
  const std::shared_ptr<storage::Database> database;
  // The start-up recovery signal: set once by frontend_ready, awaited by the
  // start-up sweeps.
  std::shared_ptr<StartupRecovery> startup_recovery;
  std::shared_ptr<ApprovalBroker> approval_broker;
  std::shared_ptr<project_context::ContextManager> project_context;
  // What prompt dispatch asks of the project-context engine; without one,
  // prompts go out without a packet.
  std::shared_ptr<project_context::PromptContextEngine> prompt_context_engine;
  // The running project-context tool bridge, when it listens.
  std::shared_ptr<project_context::ContextBridgeSlot> context_bridge;
  std::shared_ptr<agents::RemoteEventBus> remote_bus;
  // A serialisation point of the session side; guards no data. The outermost
  // lock of the session side: taken before any session table.
  std::shared_ptr<sync::AsyncMutex> session_serial;
  // The worktree lifecycle gate: one permit, taken by every asynchronous
  // holder of the worktree lifecycle lock before its lock file
  // (worktree/lock/worktree_lifecycle_guard.hpp).
  std::shared_ptr<sync::AsyncMutex> worktree_lifecycle_gate = std::make_shared<sync::AsyncMutex>();

  // Tables, each reachable only under its own lock (their headers state the
  // lock order).
  // The repositories the spec writer's hidden helpers work in.
  HiddenRepositoryWriters hidden_repository_writers;
  LiveAgents live_agents;
  // Helper agents started but not yet published, by recovery token.
  ProcessRecoveryAuthorities process_recovery_authorities;
  StopSignals stop_signals;
  // What the tool-approval server reads of the sessions: their directories,
  // their permission modes and the agent CLI's conversation ids.
  LiveSessions live_sessions;
  // The sessions whose lifecycle change is in progress (one claim each).
  LifecycleTransitions lifecycle_transitions;
  // One prompt dispatch at a time per session.
  MessageLocks message_locks;
  // The spec writer's hidden helper sessions; none until the spec writer
  // installs its own table (set once at start-up): then no session is one.
  std::shared_ptr<SpecWriterSessionCheck> spec_writer_sessions;
  // Verification commands of agents awaiting their results (turn bookkeeping).
  PendingVerifications pending_verifications;
  SessionModes session_modes;
  CliSessionIds cli_session_ids;
  // Control requests sent to agent CLIs and not yet answered, and the
  // permission-mode changes waiting for their answer.
  PendingControlRequests pending_control_requests;
  PermissionModeWaiters permission_mode_waiters;
  // The Codex service tier and multi-agent switch of each session, given
  // again to its Codex agent when it is restarted.
  CodexServiceTiers codex_service_tiers;
  CodexMultiAgentSessions codex_multi_agent_sessions;
  // The recall commit watcher of each project and the session starts that
  // hold it; none until the recall feature installs its own table (set once
  // at start-up): then a session start takes no hold.
  std::shared_ptr<RecallWatcherHolds> recall_watchers;
  // What the Claude Code CLI checks remember between calls.
  claude_code::ClaudeCliCache claude_cli;
  // The live event channels of native consumers, by session id.
  SessionEventChannels session_event_channels;
  // The orchestration's managed sessions; knows none until orchestration
  // puts in its own registry. The slot is handed out by its type
  // (OrchestrationSessionSlot), so its readers need not take AppState.
  OrchestrationSessionSlot orchestration_sessions = std::make_shared<OrchestrationSessionRegistry>();
  // The reviewer sessions under an exclusive backend turn.
  std::shared_ptr<ReviewEventRegistry> review_events = std::make_shared<ReviewEventRegistry>();
  // What cancelling a managed session asks of the orchestration; knows no
  // entries or review bindings until orchestration puts in its own. Handed
  // out by its slot's type (ManagedSessionCancellationSlot) like the above.
  ManagedSessionCancellationSlot managed_session_cancellation = std::make_shared<ManagedSessionCancellation>();
  // Where every agent's events pass on their way to the project-context
  // engine; none until that engine installs its own (set once at start-up).
  std::shared_ptr<AgentEventTap> agent_event_tap;
  // The Team runs' rules for worker sessions' tool requests; none until the
  // Team code installs its own (set once at start-up): then no session is a
  // Team worker.
  std::shared_ptr<TeamWorkerGate> team_worker_gate;
};

}  // namespace qz::agents
