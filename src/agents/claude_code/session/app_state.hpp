#pragma once
// AppState: the central shared state of the core, registered first among the
// managed state objects and alive until the process ends. It holds the main
// database handle and what the session, agent, approval, project-context and
// lifecycle features keep in memory between IPC calls.
//
// Created once by build_app_state at start-up with every member empty, false
// or zero. Members behind a shared_ptr can be cloned by background tasks that
// outlive one call; the rest are shared by sharing AppState itself. Each
// table has its own lock: nothing is protected by a lock on AppState as a
// whole. Asynchronous locks are for holders that wait across suspension
// points, blocking mutexes for short critical sections; flags and counters are
// atomics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "agents/agent_session.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/notify.hpp"
#include "core/sync/watch.hpp"

namespace qz::storage {
class Database;
}
namespace qz::project_context {
class ContextManager;
struct ContextBridgeSlot;
}  // namespace qz::project_context
namespace qz::remote {
class RemoteEventBus;
}

namespace qz::agents {

class ApprovalBroker;

// The newest Claude Code release seen, and when it was fetched.
struct ClaudeLatestVersion {
  std::string version;
  std::chrono::steady_clock::time_point fetched_at;
};

// Session id -> the session's stop signal (false until set).
using StopSignal = std::shared_ptr<sync::Watch<bool>>;

struct AppState {
  // Shared handles.
  std::shared_ptr<storage::Database> database;
  // Set once by frontend_ready; waiters on the notify are woken then.
  std::shared_ptr<std::atomic<bool>> startup_recovery_done;
  std::shared_ptr<sync::Notify> startup_recovery_notify;
  // Set by the liveness observer's escalation, consumed by consume_wake_recovery_flag.
  std::shared_ptr<std::atomic<bool>> wake_recovery_reload;
  // Incremented by wake_pong, watched by the liveness observer.
  std::shared_ptr<std::atomic<std::uint64_t>> pong_counter;
  std::shared_ptr<std::atomic<bool>> system_asleep;
  // Unix seconds of the last wake from sleep; 0 while none was seen.
  std::shared_ptr<std::atomic<std::int64_t>> last_wake_at;
  std::shared_ptr<ApprovalBroker> approval_broker;
  std::shared_ptr<project_context::ContextManager> project_context;
  // The running project-context tool bridge, when it listens.
  std::shared_ptr<project_context::ContextBridgeSlot> context_bridge;
  std::shared_ptr<remote::RemoteEventBus> remote_bus;
  // A serialisation point of the session side; guards no data.
  std::shared_ptr<sync::AsyncMutex> session_serial;

  // Tables held directly.
  // Session id -> the agent of a live session.
  struct {
    sync::AsyncMutex mutex;
    std::unordered_map<std::string, AgentHandle> handles;
  } live_agents;
  // Session id -> the agent of a session held under a process recovery authority.
  struct {
    std::mutex mutex;
    std::unordered_map<std::string, AgentHandle> handles;
  } recovery_held_agents;
  struct {
    sync::AsyncMutex mutex;
    std::unordered_map<std::string, StopSignal> signals;
  } stop_signals;
  // Filled by the agent CLI checks.
  struct {
    sync::AsyncMutex mutex;
    std::optional<std::string> value;
  } claude_binary_path;
  struct {
    sync::AsyncMutex mutex;
    std::optional<ClaudeLatestVersion> value;
  } claude_latest_version_cache;
};

}  // namespace qz::agents
