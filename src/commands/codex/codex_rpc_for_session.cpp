/*
 * Runs one request in two phases: under the table lock it finds the agent and obtains a detached
 * task, then it awaits that task with the lock released. The task is declared outside the locked
 * block so that it survives the unlock. Errors from the agent are flattened to their display text.
 */
#include "commands/codex/codex_rpc_for_session.hpp"

#include "agents/session_tables/live_agents.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<json::Value, std::string>> codex_rpc_for_session(agents::LiveAgents& live_agents,
                                                                             std::string session_id,
                                                                             std::string method, json::Value params) {
  std::optional<agents::DetachedAgentTask<json::Value>> request;
  {
    auto live = co_await live_agents.lock();
    const auto found = live->find(session_id);
    if (found == live->end()) co_return fail("Session not found: " + session_id);
    request = found->second->codex_rpc_detached(method, std::move(params));
    if (!request) {
      // Agents without an app-server refuse at once, without their process.
      json::Value no_params;
      // `params` was already moved into the detached attempt, so an empty value goes in its place;
      // `method` was passed there without a move because this call still needs it.
      auto refused = co_await found->second->codex_rpc(std::move(method), std::move(no_params));
      if (!refused) co_return fail(refused.error().display());
      co_return std::move(*refused);
    }
  }
  auto reply = co_await std::move(*request);
  if (!reply) co_return fail(reply.error().display());
  co_return std::move(*reply);
}

}  // namespace qz::commands
