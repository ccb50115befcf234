#include "session_flows/control/tool_approval_resolution.hpp"

#include <fmt/format.h>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "core/text_debug.hpp"
#include "sessions/orchestration_ownership.hpp"

namespace qz::session_flows {
namespace tool_approval_resolution_detail {

constexpr const char* kSessionTarget = "quillarbor_lib::commands::session";
constexpr const char* kApprovalServerTarget = "quillarbor_lib::agents::claude_code::approval_server";

json::Value decision_record(const ToolApprovalAnswer& answer) {
  return json::Object{{"approved", answer.approved},
                      {"reason", answer.reason ? json::Value(*answer.reason) : json::Value()}};
}

}  // namespace tool_approval_resolution_detail

Result<HookWaiterDelivery, std::string> deliver_to_hook_waiter(agents::AppState& state, ApprovalDecisionLedger& ledger,
                                                               const ToolApprovalAnswer& answer,
                                                               const std::optional<std::string>& owner_session) {
  using namespace tool_approval_resolution_detail;
  json::Value record = decision_record(answer);
  std::lock_guard serial(ledger.serial);
  switch (ledger.decisions.check(answer.request_id, record)) {
    case sessions::DeliveredDecisionMatch::kSame:
      return HookWaiterDelivery::kDelivered;
    case sessions::DeliveredDecisionMatch::kDifferent:
      return fail(
          fmt::format("Protocol error: approval {} was already delivered with a different decision", answer.request_id));
    case sessions::DeliveredDecisionMatch::kAbsent:
      break;
  }
  using Delivery = agents::ApprovalBroker::PendingDelivery;
  agents::ApprovalAnswer delivered_answer{answer.approved, answer.reason};
  Delivery delivered = Delivery::kNoWaiter;
  if (state.approval_broker && owner_session) {
    delivered = state.approval_broker->deliver_pending_of_session(answer.request_id, *owner_session,
                                                                  std::move(delivered_answer));
  } else if (state.approval_broker) {
    delivered = state.approval_broker->deliver_pending(answer.request_id, std::move(delivered_answer));
  }
  switch (delivered) {
    case Delivery::kNoWaiter:
      QZ_LOG_WARN(kApprovalServerTarget, "No pending approval for request_id: {}", answer.request_id);
      return HookWaiterDelivery::kNoWaiter;
    case Delivery::kWaiterGone:
      return fail(fmt::format("Send failed: Claude approval waiter closed before accepting request {}", answer.request_id));
    case Delivery::kDelivered:
      break;
  }
  ledger.decisions.record(answer.request_id, std::move(record));
  return HookWaiterDelivery::kDelivered;
}

boost::asio::awaitable<Result<sessions::ApprovalDelivery, std::string>> resolve_tool_approval(
    agents::AppState& state, ApprovalDecisionLedger& ledger, ToolApprovalAnswer answer) {
  using namespace tool_approval_resolution_detail;
  QZ_LOG_INFO(kSessionTarget, "[resolve_tool_approval] request_id={}, approved={}, reason={}", answer.request_id,
              answer.approved, answer.reason ? "Some(" + debug_quote(*answer.reason) + ")" : std::string("None"));

  // 2-3. The owner of a hook request, refused when an orchestration run owns it.
  std::optional<std::string> owner =
      state.approval_broker ? state.approval_broker->pending_session(answer.request_id) : std::nullopt;
  if (owner) {
    QZ_CO_TRY(bool managed, co_await sessions::is_orchestration_managed_session(state, *owner));
    if (managed) co_return fail(std::string("Renderer approval decisions are disabled for orchestration-managed sessions"));
  }

  // 4. The hook server's waiter.
  auto hook = deliver_to_hook_waiter(state, ledger, answer, std::nullopt);
  if (!hook.has_value()) {
    co_return fail(fmt::format("Failed to deliver approval {} to Claude: {}", answer.request_id, hook.error()));
  }
  if (*hook == HookWaiterDelivery::kDelivered) co_return sessions::ApprovalDelivery::kDelivered;

  // 5. The sessions that hold their approvals themselves, the registry held
  // for the whole walk.
  auto live_agents = co_await state.live_agents.lock();
  for (auto entry = live_agents->begin(); entry != live_agents->end(); ++entry) {
    const std::string& session_id = entry->first;
    agents::AgentSession* agent = entry->second.get();
    QZ_CO_TRY(bool managed, co_await sessions::is_orchestration_managed_session(state, session_id));
    if (managed || agent->agent_id() == agents::AgentId::kClaudeCode) continue;
    auto answered = co_await agent->respond_to_approval(answer.request_id, answer.approved, std::nullopt);
    if (!answered.has_value()) {
      co_return fail(agents::approval_delivery_failed_message(answer.request_id, agent->agent_id(), session_id,
                                                              answered.error().display()));
    }
    if (*answered) {
      QZ_LOG_INFO(kSessionTarget, "[resolve_tool_approval] resolved on {} session {}",
                  agents::debug_name(agent->agent_id()), session_id);
      co_return sessions::ApprovalDelivery::kDelivered;
    }
  }
  QZ_LOG_WARN(kSessionTarget,
              "[resolve_tool_approval] no pending approval owns request_id {} \xE2\x80\x94 reporting Unknown so the "
              "renderer can retire its card",
              answer.request_id);
  co_return sessions::ApprovalDelivery::kUnknown;
}

}  // namespace qz::session_flows
