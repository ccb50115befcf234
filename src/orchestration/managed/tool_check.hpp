#pragma once
// The tool decision for a session an orchestration step owns, made without
// asking the user and failing closed. It rests on facts re-read at every
// call: the durable marker (read before and after the waits, so a settlement
// or rebinding meanwhile turns into an error rather than a stale allow), the
// registry entry, the run's effect fence, the dispatch guard, the frozen
// step profile and, for a Claude Code step, the session's policy
// attestation. An allow hands on the session's turn lock and a shared hold
// of the run's fence; they are released once the reply has been written.
// Lock order: the turn lock, then the fence (shared).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agents/events/orchestration_sessions.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {
class RunLifecycleRegistry;
}

namespace qz::orchestration::managed {

struct ToolCheckContext {
  ManagedSessionRegistry& registry;
  RunLifecycleRegistry& lifecycle;
  std::shared_ptr<storage::Database> database;
  std::chrono::milliseconds attestation_wait = std::chrono::seconds(3);
};

boost::asio::awaitable<agents::ManagedToolVerdict> check_managed_session_tool(ToolCheckContext context,
                                                                             std::string session_id,
                                                                             std::string tool_name,
                                                                             std::optional<json::Value> tool_input);

// Waits at most `wait` for a published Claude policy attestation; "Managed
// Claude policy attestation is pending", "Managed Claude policy attestation
// was rejected: {reason}" and the registry's texts.
boost::asio::awaitable<Result<void, std::string>> await_policy_attestation(ManagedSessionRegistry& registry,
                                                                           std::string session_id,
                                                                           std::chrono::milliseconds wait);

}  // namespace qz::orchestration::managed
