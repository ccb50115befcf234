/*
 * Works out under the state lock whether the agent has to switch its own mode, then sends the
 * request with that lock released and records the result. The session's mode-change lock is held
 * from start to finish, so a second change starts from the outcome of the first. The recorded
 * permission_mode is what tells entering plan from leaving it, so it has to match the agent after
 * a failure too.
 */
#include "agents/acp/acp_mode_change.hpp"

#include "agents/acp/acp_session_readers.hpp"

namespace qz::agents::acp {

boost::asio::awaitable<Result<void, AgentError>> apply_acp_permission_mode(std::shared_ptr<AcpConnection> connection,
                                                                           AcpSharedState state, PermissionMode mode,
                                                                           AgentId agent,
                                                                           std::chrono::nanoseconds limit) {
  // The pointer is copied out so that the state lock is released at the end of this statement,
  // before the wait for the mode-change lock can suspend.
  std::shared_ptr<sync::AsyncMutex> mode_change_lock = state->lock()->mode_change_lock;
  auto serialised = co_await mode_change_lock->lock();

  constexpr PermissionMode kDefaultMode = PermissionMode::kNormal;
  std::optional<std::string> target;
  bool returning_from_plan = false;
  std::string acp_session_id;
  bool via_config_option = false;
  {
    auto s = state->lock();
    const bool plan_applied = s->permission_mode == PermissionMode::kPlan;
    if (mode == PermissionMode::kPlan && !plan_applied) {
      target = find_plan_mode_id(s->modes);
      if (!target) {
        co_return fail(AgentError::unsupported(agent, "plan-equivalent session mode (agent advertised none)"));
      }
    } else if (mode != PermissionMode::kPlan && plan_applied) {
      target = s->current_mode_id;
      // While the request is in flight the session counts as normal, neither still in plan nor
      // already in the new mode.
      s->permission_mode = kDefaultMode;
      returning_from_plan = true;
    }
    acp_session_id = s->acp_session_id;
    via_config_option = s->modes_from_config_option;
  }
  // Taken for normal to auto-accept or plan to plan, for example, where the agent has nothing to
  // switch.
  if (!target) {
    state->lock()->permission_mode = mode;
    co_return Result<void, AgentError>();
  }

  std::string method;
  json::Object params{{"sessionId", acp_session_id}};
  if (via_config_option) {
    method = "session/set_config_option";
    params.insert_or_assign("configId", "mode");
    params.insert_or_assign("value", *target);
  } else {
    method = "session/set_mode";
    params.insert_or_assign("modeId", *target);
  }
  auto reply = co_await connection->request(std::move(method), json::Value(std::move(params)), limit);
  if (!reply) {
    // The agent refused or did not answer, so it is taken to be still in its
    // plan mode: plan stays recorded and the next change away from it asks
    // the agent again instead of being taken as already applied.
    if (returning_from_plan) state->lock()->permission_mode = PermissionMode::kPlan;
    co_return fail(AgentError::send_failed(fmt::format("session mode change to {}: {}", *target,
                                                       display_text(reply.error()))));
  }
  // Entering plan is recorded here, after the agent accepted it; until then the former mode stays
  // in force.
  state->lock()->permission_mode = mode;
  co_return Result<void, AgentError>();
}

}  // namespace qz::agents::acp
