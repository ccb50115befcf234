#include "session_flows/control/live_session_commands.hpp"

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "session_flows/control/control_request_recording.hpp"
#include "session_flows/prompt/prompt_dispatch.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "storage/database.hpp"
#include "storage/records/session_writes.hpp"

namespace qz::session_flows {

boost::asio::awaitable<Result<void, std::string>> interrupt_session(agents::AppState& state, std::string session_id) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "interrupted"));
  // Taken before the agents' lock, as the prompt path does: an agent that
  // ended on its own is gone from the table but not from the session.
  const auto live = copy_live_record(state, session_id);
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  if (found == live_agents->end()) co_return fail(missing_agent_refusal(session_id, live));
  agents::AgentSession& agent = *found->second;
  // An ACP agent refuses the control request: it has no control channel.
  agents::PendingControlRequest pending{session_id, agents::pending_control::Interrupt{}};
  agents::ControlRequest request = agents::control_request::Interrupt{};
  std::string request_id = ids::new_request_id();
  QZ_CO_TRY_VOID(co_await send_recorded_control_request(state, agent, std::move(request_id), std::move(request),
                                                       std::move(pending)));
  // An interrupted turn runs no more tools: its questions to the user end,
  // or the parked hook call of one would hold the stopped turn.
  if (state.approval_broker) state.approval_broker->cancel_pending_of_session(session_id);
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> initialize_session(agents::AppState& state, std::string session_id) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "initialized"));
  // Taken before the agents' lock, as the prompt path does: an agent that
  // ended on its own is gone from the table but not from the session.
  const auto live = copy_live_record(state, session_id);
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  if (found == live_agents->end()) co_return fail(missing_agent_refusal(session_id, live));
  agents::AgentSession& agent = *found->second;
  const agents::AgentId kind = agent.agent_id();
  if (kind == agents::AgentId::kClaudeCode || kind == agents::AgentId::kCodex) {
    agents::PendingControlRequest pending{session_id, agents::pending_control::Initialize{}};
    agents::ControlRequest request = agents::control_request::Initialize{};
    std::string request_id = ids::new_request_id();
    QZ_CO_TRY_VOID(co_await send_recorded_control_request(state, agent, std::move(request_id), std::move(request),
                                                         std::move(pending)));
    co_return Result<void, std::string>{};
  }
  auto negotiated = co_await agent.initialize_capabilities();
  if (!negotiated.has_value()) co_return fail(negotiated.error().display());
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<bool, std::string>> check_process_alive(agents::AppState& state, std::string session_id) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "inspected"));
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  co_return found != live_agents->end() && found->second->is_running();
}

boost::asio::awaitable<Result<std::optional<std::string>, std::string>> get_durable_cli_session_id(
    agents::AppState& state, std::string session_id) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "inspected"));
  std::optional<std::string> live;
  {
    auto ids = state.cli_session_ids.lock();
    if (auto found = ids->find(session_id); found != ids->end()) live = found->second;
  }
  if (live && !is_blank(*live)) co_return live;
  auto read = [database = state.database, session_id]() { return storage::get_cli_session_id(*database, session_id); };
  auto joined = co_await rt::run_blocking(std::move(read));
  if (!joined.has_value()) co_return fail("Session CLI id task failed: " + joined.error().display());
  if (!joined->has_value()) co_return fail(joined->error().display());
  std::optional<std::string> stored = std::move(**joined);
  if (stored && is_blank(*stored)) stored.reset();
  co_return stored;
}

}  // namespace qz::session_flows
