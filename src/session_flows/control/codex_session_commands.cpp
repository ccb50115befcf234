/*
 * Applies settings to a running Codex agent, restarts its thread, and keeps a stored mark of
 * failed compactions. The setters share one path: the ownership refusal, then run_on_codex_agent,
 * which holds the live-agent table while it looks the agent up, checks its kind and awaits the
 * bounded call. Their AppState tables are written only after that path succeeds, so a refused or
 * timed-out change leaves the recorded value as it was. The two mark commands bypass the live
 * agents and go through run_database_statement.
 */
#include "session_flows/control/codex_session_commands.hpp"

#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "session_flows/control/agent_round_trip.hpp"
#include "session_flows/control/database_statement_internal.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "sessions/store/compaction_marks.hpp"

namespace qz::session_flows {
namespace codex_session_commands_detail {

constexpr const char* kSessionTarget = "quillarbor_lib::commands::session";

// Looks the session's agent up, refuses one that is not Codex, and runs
// `operation` on it under the live-agent table, bounded.
template <class Operation>
boost::asio::awaitable<Result<void, std::string>> run_on_codex_agent(agents::AppState& state, std::string session_id,
                                                                    std::string command, Operation operation) {
  // The guard lives until this coroutine returns, which keeps `agent` valid across the await
  // below. Callers may therefore lock other AppState tables afterwards without still holding this
  // one.
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  if (found == live_agents->end()) co_return fail("Session not found: " + session_id);
  agents::AgentSession& agent = *found->second;
  if (agent.agent_id() != agents::AgentId::kCodex) {
    co_return fail(agents::codex_only_command_message(command, session_id, agent.agent_id()));
  }
  agents::AgentTask<> call = operation(agent);
  // `command` is given away here, after its last use in the refusal above; it becomes the
  // operation name in failures, as in "Send failed: set_codex_plan_mode timed out after 30s".
  auto bounded = await_agent_round_trip(std::move(call), std::move(command));
  auto applied = co_await std::move(bounded);
  if (!applied.has_value()) co_return fail(applied.error().display());
  co_return Result<void, std::string>{};
}

// Keeps a missing tier apart from a given one in the log: no tier prints None, while a tier of abc
// prints as Some(...) around its quoted text.
std::string tier_log_form(const std::optional<std::string>& tier) {
  return tier ? "Some(" + debug_quote(*tier) + ")" : std::string("None");
}

}  // namespace codex_session_commands_detail

using namespace codex_session_commands_detail;

Result<std::optional<std::string>, std::string> validate_codex_service_tier(std::optional<std::string> tier) {
  if (!tier) return std::optional<std::string>{};
  // `trimmed` is only a view into `tier`, so the result is built as a new string. For example "
  // abc " becomes "abc", while "   " leaves nothing and is refused.
  const std::string_view trimmed = trim_white_space(*tier);
  if (trimmed.empty()) return fail(std::string("Codex service tier cannot be empty"));
  return std::optional<std::string>(std::string(trimmed));
}

boost::asio::awaitable<Result<void, std::string>> set_codex_service_tier(agents::AppState& state,
                                                                        std::string session_id,
                                                                        std::optional<std::string> service_tier) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  // Validation comes before the agent lookup, so a blank tier is reported even for a session that
  // has no agent.
  QZ_CO_TRY(std::optional<std::string> tier, validate_codex_service_tier(std::move(service_tier)));
  QZ_LOG_INFO(kSessionTarget, "[set_codex_service_tier] session_id={} service_tier={}", session_id,
              tier_log_form(tier));
  // The tier is captured by copy because it is needed again below, when it is recorded.
  auto operation = [tier](agents::AgentSession& agent) { return agent.set_codex_service_tier(tier); };
  auto applying = run_on_codex_agent(state, session_id, "set_codex_service_tier", std::move(operation));
  QZ_CO_TRY_VOID(co_await std::move(applying));
  // Clearing the tier does not erase the entry: a successful call without a tier stores an entry
  // that holds none, replacing an earlier value.
  state.codex_service_tiers.lock()->insert_or_assign(session_id, std::move(tier));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> set_codex_multi_agent(agents::AppState& state, std::string session_id,
                                                                       bool enabled) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  QZ_LOG_INFO(kSessionTarget, "[set_codex_multi_agent] session_id={} enabled={}", session_id, enabled);
  auto operation = [enabled](agents::AgentSession& agent) { return agent.set_codex_multi_agent(enabled); };
  auto applying = run_on_codex_agent(state, session_id, "set_codex_multi_agent", std::move(operation));
  QZ_CO_TRY_VOID(co_await std::move(applying));
  // Membership in this set means the switch is on, so turning it off erases the id instead of
  // storing false. Repeating either call leaves the set unchanged.
  auto sessions = state.codex_multi_agent_sessions.lock();
  if (enabled) {
    sessions->insert(session_id);
  } else {
    sessions->erase(session_id);
  }
  co_return Result<void, std::string>{};
}

// Unlike the tier and the multi-agent switch, plan mode is not written to an AppState table here;
// the agent's result is the whole outcome.
boost::asio::awaitable<Result<void, std::string>> set_codex_plan_mode(agents::AppState& state, std::string session_id,
                                                                     bool enabled) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  QZ_LOG_INFO(kSessionTarget, "[set_codex_plan_mode] session_id={} enabled={}", session_id, enabled);
  auto operation = [enabled](agents::AgentSession& agent) { return agent.set_codex_plan_mode(enabled); };
  auto applying = run_on_codex_agent(state, session_id, "set_codex_plan_mode", std::move(operation));
  co_return co_await std::move(applying);
}

// The policy is handed to the agent as one value, so sandbox, approval and network access change
// in a single operation. As with plan mode, nothing is recorded here afterwards.
boost::asio::awaitable<Result<void, std::string>> set_codex_policy(agents::AppState& state, std::string session_id,
                                                                  settings::CodexSessionPolicy policy) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  QZ_LOG_INFO(kSessionTarget, "[set_codex_policy] session_id={} sandbox={} approval={} network={}", session_id,
              settings::debug_name(policy.sandbox), settings::debug_name(policy.approval), policy.network_access);
  auto operation = [policy](agents::AgentSession& agent) { return agent.set_codex_policy(policy); };
  auto applying = run_on_codex_agent(state, session_id, "set_codex_policy", std::move(operation));
  co_return co_await std::move(applying);
}

boost::asio::awaitable<Result<std::string, std::string>> reset_codex_thread(agents::AppState& state,
                                                                           std::string session_id) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reset"));
  QZ_LOG_INFO(kSessionTarget, "[reset_codex_thread] session_id={}", session_id);
  // The lookup is repeated here instead of using run_on_codex_agent because a missing agent gets
  // another answer and the call yields a thread id. The table stays locked until the return, since
  // `agent` refers into it.
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  // The missing-entry test must stay first: the right-hand side dereferences the iterator.
  if (found == live_agents->end() || !found->second->is_running()) co_return fail(std::string("NO_LIVE_PROCESS"));
  agents::AgentSession& agent = *found->second;
  if (agent.agent_id() != agents::AgentId::kCodex) {
    co_return fail(agents::codex_only_command_message("reset_codex_thread", session_id, agent.agent_id()));
  }
  auto call = agent.reset_thread();
  auto bounded = await_agent_round_trip(std::move(call), "reset_thread");
  auto reset = co_await std::move(bounded);
  if (!reset.has_value()) co_return fail(reset.error().display());
  co_return std::move(*reset);
}

// Works without a live agent, since it takes no live-agent lock and passes only the session id to
// the statement.
boost::asio::awaitable<Result<void, std::string>> mark_codex_compaction_failed(agents::AppState& state,
                                                                              std::string session_id) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "mutated"));
  auto statement = [session_id](storage::Database& database) {
    return sessions::record_codex_compaction_failure(database, session_id);
  };
  auto marking = run_database_statement(state, "Codex compaction mark", std::move(statement));
  co_return co_await std::move(marking);
}

boost::asio::awaitable<Result<bool, std::string>> is_codex_compaction_failed(agents::AppState& state,
                                                                            std::string session_id) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "inspected"));
  // The id is captured by copy because the statement runs later, on the blocking pool.
  auto statement = [session_id](storage::Database& database) {
    return sessions::has_codex_compaction_failure(database, session_id);
  };
  auto reading = run_database_statement(state, "Codex compaction mark", std::move(statement));
  co_return co_await std::move(reading);
}

}  // namespace qz::session_flows
