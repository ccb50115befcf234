/*
 * Builds the name a Codex session's event goes out under and sends the event through an
 * EventEmitter made for that one call, so nothing is kept here between events. Control runs from
 * storing a rate-limit window to the emit, then to the emitter's tap and the remote publication.
 * The conversation id takes a separate path into AppState and the database, and no event is
 * emitted for it.
 */
#include "agents/codex/codex_events.hpp"

#include <array>

#include "agents/app_state.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "agents/events/emit_path.hpp"
#include "agents/usage_windows.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "storage/records/session_updates.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::agents::codex {

// The kind is compared as a whole string, and an unlisted one falls through to the chat prefix:
// for session "s1", "tool_result" gives "codex-activity-s1" while "tool_results" would give
// "codex-chat-s1".
std::string codex_event_name(std::string_view type, std::string_view session_id) {
  constexpr std::array<std::string_view, 9> kActivityKinds = {
      "tool_use_start",   "tool_result",       "tool_progress",     "agent_preparing", "subagent_started",
      "subagent_progress", "subagent_complete", "task_notification", "task_updated"};
  const bool activity = std::find(kActivityKinds.begin(), kActivityKinds.end(), type) != kActivityKinds.end();
  return std::string(activity ? kCodexActivityEventPrefix : kCodexChatEventPrefix) + std::string(session_id);
}

namespace codex_events_detail {

// The usage figures of a rate-limit window are kept for the usage views.
void persist_rate_limit_window(AppState* state, const agents::frontend_event::RateLimitWarning& warning) {
  // Both values are dereferenced for persist_usage_window, so a warning lacking either one skips
  // it. The account row below is written regardless, under the window type "usage" when the limit
  // type is absent.
  if (warning.rate_limit_type && warning.resets_at) {
    agents::persist_usage_window(state, "codex", *warning.rate_limit_type, *warning.resets_at);
  }
  agents::persist_account_usage(state, storage::AccountUsageWindow{
                                                .agent_id = "codex",
                                                .scope_id = warning.scope_id,
                                                .window_type = warning.rate_limit_type.value_or("usage"),
                                                .window_label = warning.window_label,
                                                .used_percent = warning.used_percent,
                                                .remaining_percent = warning.remaining_percent,
                                                .resets_at = warning.resets_at,
                                                .window_duration_mins = warning.window_duration_mins,
                                                .credits_balance = warning.credits_balance,
                                                .credits_unlimited = warning.credits_unlimited,
                                                .plan_type = warning.plan_type,
                                                .warning = warning.warning,
                                                .updated_at = 0,
                                            });
}

}  // namespace codex_events_detail

void emit_codex_session_event(const shell::ApplicationHandle& app, const agents::FrontendEvent& event) {
  const auto type = agents::frontend_event_type(event);
  const auto name = codex_event_name(type, agents::frontend_event_session_id(event));
  agents::EventEmitter emitter(app, "codex");
  // Done ahead of the emit, so this step runs even for an event that is then taken over or fails
  // to go out.
  if (const auto* warning = std::get_if<agents::frontend_event::RateLimitWarning>(&event)) {
    codex_events_detail::persist_rate_limit_window(emitter.state(), *warning);
  }
  auto result = emitter.emit_agent_event(name, event);
  // A taken-over event ends here and reaches neither the tap nor the remote side. A failed one is
  // logged and still goes on to both, with the failed result handed to publish_remote.
  if (result.outcome == agents::AgentEmitOutcome::kTakenOver) return;
  if (result.outcome == agents::AgentEmitOutcome::kFailed) {
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex] Failed to emit {} on {}: {}", type, name, result.error);
  }
  emitter.tap(event);
  emitter.publish_remote(name, result);
}

void persist_codex_conversation_id(const shell::ApplicationHandle& app, const std::string& session_id,
                                   const std::string& thread_id) {
  auto* state = app.state().try_get<AppState>();
  if (state == nullptr) return;
  // The table's lock lasts for this statement and is not held during the database write. A later
  // thread id replaces an earlier one, and it stays in memory even if the write below fails.
  state->cli_session_ids.lock()->insert_or_assign(session_id, thread_id);
  if (auto stored = storage::set_session_cli_session_id(*state->database, session_id, thread_id); !stored) {
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex] Failed to persist cli_session_id for {}: {}", session_id,
                stored.error().display());
  }
}

}  // namespace qz::agents::codex
