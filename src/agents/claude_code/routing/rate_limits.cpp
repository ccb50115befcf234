// Rate-limit events: store the window, warn the interface, and report a
// refused request with its reason.

#include <algorithm>

#include "agents/claude_code/routing/router_handlers.hpp"
#include "agents/usage_windows.hpp"
#include "core/log/log.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::agents::claude_code {

namespace {
constexpr std::string_view kClaudeAgentId = "claude_code";
}

// Works out the refusal reason first, then stores the window, sends the window event, and sends
// the quota event last and only for a refusal.
void handle_rate_limit_event(RouterContext& context, const std::optional<RateLimitInfo>& given) {
  if (!given) return;
  const RateLimitInfo& info = *given;
  std::optional<std::string> reason;
  // A missing status compares unequal to the literal, so it gives no reason.
  if (info.status == "rejected") {
    // Any other disabled reason, or none at all, counts as a usage limit.
    reason = info.overage_disabled_reason == "out_of_credits" ? "credits_depleted" : "usage_limit";
  }
  // An unknown status is only logged; the event goes on and its figures are still stored and
  // shown.
  if (info.status && *info.status != "allowed" && *info.status != "rejected" && *info.status != "allowed_warning") {
    QZ_LOG_INFO(kRouterTarget, "[message_router] unknown Claude rate-limit status={}; treating as non-terminal",
                *info.status);
  }
  // A plain "allowed" with neither a window type nor a utilization has nothing to show and ends
  // here. A rejected request has a reason and so goes on even without figures.
  if (!info.rate_limit_type && !info.utilization && !reason) return;
  // The threshold is exclusive: a utilization of exactly 0.7 gives no warning, 0.75 does. The
  // status "allowed_warning" warns whatever the utilization.
  const bool warning = (info.utilization && *info.utilization > 0.7) || info.status == "allowed_warning";
  std::optional<double> used;
  std::optional<double> remaining;
  if (info.utilization) {
    // Utilization is a fraction: 0.25 gives 25 used and 75 remaining. A value of 1.2 would be 120
    // and is cut to 100, which keeps the remaining share at 0 instead of below it.
    used = std::min(std::max(*info.utilization * 100.0, 0.0), 100.0);
    remaining = 100.0 - *used;
  }
  std::optional<std::int64_t> duration;
  AppState* state = context.emitter.state();
  if (info.rate_limit_type) {
    duration = window_duration_minutes(*info.rate_limit_type);
    // A window is stored here only when both its type and its reset time are known; the account
    // usage below is stored without either.
    if (info.resets_at) persist_usage_window(state, kClaudeAgentId, *info.rate_limit_type, *info.resets_at);
  }
  // A report without a window type is kept under the type "usage", and its percentages stay empty
  // when no utilization came.
  persist_account_usage(state, storage::AccountUsageWindow{.agent_id = std::string(kClaudeAgentId),
                                                          .scope_id = std::nullopt,
                                                          .window_type = info.rate_limit_type.value_or("usage"),
                                                          .window_label = std::nullopt,
                                                          .used_percent = used,
                                                          .remaining_percent = remaining,
                                                          .resets_at = info.resets_at,
                                                          .window_duration_mins = duration,
                                                          .credits_balance = std::nullopt,
                                                          .credits_unlimited = std::nullopt,
                                                          .plan_type = std::nullopt,
                                                          .warning = warning,
                                                          .updated_at = 0});
  frontend_event::RateLimitWarning event;
  event.session_id = context.session_id;
  // A missing utilization is sent as 0.0, so only the empty used_percent tells it from a real
  // zero.
  event.utilization = info.utilization.value_or(0.0);
  event.resets_at = info.resets_at;
  event.rate_limit_type = info.rate_limit_type;
  event.used_percent = used;
  event.remaining_percent = remaining;
  event.window_duration_mins = duration;
  event.warning = warning;
  event.rate_limit_status = info.status;
  event.overage_status = info.overage_status;
  event.is_using_overage = info.is_using_overage;
  context.emit_chat(event, "rate-limit-window");
  if (!reason) return;
  // The message is chosen before the reason is moved into the event below.
  std::string message = *reason == "credits_depleted"
                            ? "Claude Code rejected the request because usage credits are depleted."
                            : "Claude Code rejected the request because the current usage limit was reached.";
  context.emit_chat(frontend_event::QuotaExhausted{context.session_id, std::move(*reason), "claude_rate_limit",
                                                   info.status, std::move(message), info.resets_at,
                                                   info.rate_limit_type, true},
                    "quota-exhausted");
}

}  // namespace qz::agents::claude_code
