#include "session_flows/control/session_settings.hpp"

#include "agents/app_state.hpp"
#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "session_flows/control/agent_round_trip.hpp"
#include "session_flows/control/control_request_recording.hpp"
#include "session_flows/control/database_statement_internal.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "storage/records/session_updates.hpp"
#include "storage/records/session_writes.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {
namespace session_settings_detail {

// The summary as stored: trimmed, and absent when nothing is left.
std::optional<std::string> stored_goal_summary(const std::optional<std::string>& summary) {
  if (!summary) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*summary);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

boost::asio::awaitable<Result<void, std::string>> send_model_over_control_channel(agents::AppState& state,
                                                                                 agents::AgentSession& agent,
                                                                                 const std::string& session_id,
                                                                                 const std::string& model) {
  agents::PendingControlRequest pending{session_id, agents::pending_control::SetModel{model}};
  agents::ControlRequest request = agents::control_request::SetModel{model};
  std::string request_id = ids::new_request_id();
  // The record is written before the request goes out, so an early answer
  // of the agent always finds it; it ends under the id the agent used.
  auto sending = send_recorded_control_request(state, agent, std::move(request_id), std::move(request),
                                               std::move(pending));
  auto wrapped = [](boost::asio::awaitable<Result<std::string, std::string>> inner) -> agents::AgentTask<> {
    auto sent = co_await std::move(inner);
    if (!sent.has_value()) co_return fail(agents::AgentError::send_failed(std::move(sent).error()));
    co_return Result<void, agents::AgentError>();
  };
  auto bounded = await_agent_round_trip(wrapped(std::move(sending)), "send_control_request");
  auto sent = co_await std::move(bounded);
  if (sent.has_value()) co_return Result<void, std::string>{};
  // The recording step answers the agent's text already displayed; a
  // time-out or a failed task is displayed here.
  const auto* send_failed = std::get_if<agents::agent_error::SendFailed>(&sent.error().value());
  co_return fail(send_failed != nullptr ? send_failed->detail : sent.error().display());
}

}  // namespace session_settings_detail

using namespace session_settings_detail;

boost::asio::awaitable<Result<void, std::string>> set_session_effort(agents::AppState& state, std::string session_id,
                                                                    std::string effort) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  if (found == live_agents->end()) co_return fail("Session not found: " + session_id);
  auto call = found->second->set_effort(std::move(effort));
  auto bounded = await_agent_round_trip(std::move(call), "set_effort");
  auto applied = co_await std::move(bounded);
  if (!applied.has_value()) co_return fail(applied.error().display());
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> set_session_model(agents::AppState& state, std::string session_id,
                                                                   std::string model) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  if (found == live_agents->end()) co_return fail("Session not found: " + session_id);
  agents::AgentSession& agent = *found->second;
  auto call = agent.set_model(model);
  auto bounded = await_agent_round_trip(std::move(call), "set_model");
  auto applied = co_await std::move(bounded);
  if (applied.has_value()) co_return Result<void, std::string>{};
  if (!applied.error().is<agents::agent_error::CapabilityNotSupported>()) co_return fail(applied.error().display());
  auto fallback = send_model_over_control_channel(state, agent, session_id, model);
  co_return co_await std::move(fallback);
}

boost::asio::awaitable<Result<void, std::string>> mark_session_seen(agents::AppState& state, std::string session_id,
                                                                   std::string seen_at) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "mutated"));
  auto write = [session_id, seen_at](storage::Database& database) {
    return storage::mark_session_row_seen(database, session_id, seen_at);
  };
  auto writing = run_database_statement(state, "Session row write", std::move(write));
  co_return co_await std::move(writing);
}

boost::asio::awaitable<Result<void, std::string>> mark_session_finished(agents::AppState& state,
                                                                       std::string session_id,
                                                                       std::string finished_at) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "mutated"));
  auto write = [session_id, finished_at](storage::Database& database) {
    return storage::set_session_last_finished_at(database, session_id, finished_at);
  };
  auto writing = run_database_statement(state, "Session row write", std::move(write));
  co_return co_await std::move(writing);
}

boost::asio::awaitable<Result<void, std::string>> set_session_auto_continue(agents::AppState& state,
                                                                           std::string session_id,
                                                                           bool auto_continue) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "mutated"));
  auto write = [session_id, auto_continue](storage::Database& database) {
    return storage::set_session_auto_continue_flag(database, session_id, auto_continue);
  };
  auto writing = run_database_statement(state, "Session row write", std::move(write));
  QZ_CO_TRY_VOID(co_await std::move(writing));
  auto records = state.live_sessions.lock();
  if (auto found = records->find(session_id); found != records->end()) found->second.auto_continue = auto_continue;
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> set_session_pinned(agents::AppState& state, std::string session_id,
                                                                    bool is_pinned) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "pinned"));
  // Declared in acquisition order, so they are released in reverse on every
  // path: the worktree lock before the claim.
  QZ_CO_TRY(agents::SessionLifecycleClaim claim,
            agents::begin_session_lifecycle_transition(state.lifecycle_transitions, session_id));
  QZ_CO_TRY(worktree::WorktreeLifecycleGuard guard,
            co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  auto write = [session_id, is_pinned](storage::Database& database) {
    return storage::set_session_pinned_flag(database, session_id, is_pinned);
  };
  auto writing = run_database_statement(state, "Session row write", std::move(write));
  QZ_CO_TRY_VOID(co_await std::move(writing));
  auto records = state.live_sessions.lock();
  if (auto found = records->find(session_id); found != records->end()) found->second.is_pinned = is_pinned;
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> set_session_goal(agents::AppState& state, std::string session_id,
                                                                  std::optional<std::string> summary, bool pinned) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "renamed"));
  auto write = [session_id, stored = stored_goal_summary(summary), pinned](storage::Database& database) {
    return storage::update_session_goal(database, session_id, as_view(stored), pinned);
  };
  auto writing = run_database_statement(state, "Session row write", std::move(write));
  co_return co_await std::move(writing);
}

boost::asio::awaitable<Result<bool, std::string>> refine_session_goal_if_unpinned(agents::AppState& state,
                                                                                 std::string session_id,
                                                                                 std::optional<std::string> summary) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "renamed"));
  auto write = [session_id, stored = stored_goal_summary(summary)](storage::Database& database) {
    return storage::refine_session_goal(database, session_id, as_view(stored));
  };
  auto writing = run_database_statement(state, "Session row write", std::move(write));
  co_return co_await std::move(writing);
}

boost::asio::awaitable<Result<void, std::string>> rename_session(agents::AppState& state, std::string session_id,
                                                                std::string new_name) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "renamed"));
  auto write = [session_id, new_name](storage::Database& database) {
    return storage::rename_session_row(database, session_id, new_name);
  };
  auto writing = run_database_statement(state, "Session row write", std::move(write));
  QZ_CO_TRY_VOID(co_await std::move(writing));
  auto records = state.live_sessions.lock();
  if (auto found = records->find(session_id); found != records->end()) found->second.name = std::move(new_name);
  co_return Result<void, std::string>{};
}

}  // namespace qz::session_flows
