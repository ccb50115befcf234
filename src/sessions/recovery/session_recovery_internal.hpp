#pragma once
// What the diagnostics and the repairs share: the session's record as the
// live-session registry holds it, the checkout they inspect and change, its
// agent's state, and blocking work run on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "agents/agent_id.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::sessions::session_recovery {

inline constexpr const char* kRecoveryLogTarget = "quillarbor_lib::commands::session_recovery";

// "No session is registered with id {id}".
[[nodiscard]] std::string no_registered_session(const std::string& session_id);

// A copy of the registry's record (one short lock).
[[nodiscard]] std::optional<agents::LiveSessionRecord> copy_registered_session(agents::AppState& state,
                                                                              const std::string& session_id);

// The ids of every registered session (one short lock).
[[nodiscard]] std::unordered_set<std::string> registered_session_ids(agents::AppState& state);

// Its workspace path, else its worktree path, else its project path.
[[nodiscard]] std::string session_checkout(const agents::LiveSessionRecord& session);

struct AgentLookup {
  bool registered = false;
  bool running = false;
  agents::AgentId agent_id = agents::AgentId::kClaudeCode;
};

// The live-agent table, locked for the lookup only.
boost::asio::awaitable<AgentLookup> look_up_agent(agents::AppState& state, const std::string& session_id);

// `job` (returning Result<T, std::string>) on the blocking pool; a job that
// did not finish fails with "Session recovery task failed: {reason}".
template <class Job>
auto run_recovery_job(Job job) -> boost::asio::awaitable<std::invoke_result_t<Job&>> {
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Session recovery task failed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace qz::sessions::session_recovery
