/*
 * Connects the connection's notification callback to the session's state and the interface. The
 * callback pushes into the intake and starts a drain when none runs; the drain takes batches until
 * it gets an empty one and passes each notification on by its method. Session updates are
 * translated against the shared state, and the resulting events go out before a changed permission
 * mode is stored and announced. A mode update first has the session's ownership looked up, and a
 * doubtful answer counts as managed.
 */
#include "agents/acp/acp_notification_pump.hpp"

#include <utility>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_events.hpp"
#include "agents/acp/acp_update_readers.hpp"
#include "agents/acp/acp_update_translation.hpp"
#include "agents/acp/grok_child_notifications.hpp"
#include "agents/app_state.hpp"
#include "agents/rpc/read_batch.hpp"
#include "core/app_error.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::agents::acp {

namespace acp_notification_pump_detail {

constexpr std::string_view kSessionModeChanged = "session-mode-changed";

// Shared by the callback and a running drain, so it outlives the callback when a drain is still at
// work.
struct AcpNotificationPump {
  shell::ApplicationHandle app;
  AgentId agent = AgentId::kOpenCode;
  std::string session_id;
  AcpSharedState state;
  AcpSharedIntake intake;
};

// A missing member or one of another JSON type at any step makes the answer false, so malformed
// params are handled as an ordinary update.
bool is_mode_update(const json::Value& params) {
  const json::Value* update = params.is_object() ? params.find("update") : nullptr;
  const json::Value* kind = update != nullptr && update->is_object() ? update->find("sessionUpdate") : nullptr;
  return kind != nullptr && kind->is_string() && *kind->as_string() == "current_mode_update";
}

// Whether a provider mode update must be left alone: the session belongs to
// an orchestration step, or that cannot be checked.
bool ignore_provider_mode_update(const AcpNotificationPump& pump) {
  // Stays empty unless the check itself failed; a lookup that finds a binding or finds none
  // returns directly from its branch.
  std::string reason;
  const auto* app_state = pump.app.state().try_get<AppState>();
  if (app_state == nullptr) {
    reason = "Quillarbor app state is unavailable";
  } else if (auto managed = storage::find_managed_session_binding(*app_state->database, pump.session_id); !managed) {
    reason = managed.error().display();
  } else if (*managed) {
    QZ_LOG_WARN(kAcpTarget, "[acp {}] ignored provider mode update for managed session", pump.session_id);
    return true;
  } else {
    return false;
  }
  QZ_LOG_WARN(kAcpTarget, "[acp {}] ignored provider mode update because ownership could not be verified: {}",
              pump.session_id, reason);
  return true;
}

// The session's permission mode after the agent left its plan mode: kept
// application-wide and told to the interface.
void deliver_session_mode(const AcpNotificationPump& pump, PermissionMode mode) {
  // Without an AppState the mode is not stored, but the interface is still told.
  if (auto* app_state = pump.app.state().try_get<AppState>()) {
    app_state->session_modes.lock()->insert_or_assign(pump.session_id, mode);
  }
  const json::Object payload{{"sessionId", pump.session_id}, {"mode", std::string(json_text(mode))}};
  pump.app.emit_json(kSessionModeChanged, json::to_string(json::Value(payload)));
}

void take_acp_notification(AcpNotificationPump& pump, const std::string& method, const json::Value& params) {
  if (method == "session/update") {
    // The ownership lookup reaches storage, so it is made for mode updates alone. An ignored one
    // is still translated, with the flag passed along.
    const bool ignore_mode = is_mode_update(params) && ignore_provider_mode_update(pump);
    auto outcome = map_session_update(pump.state, pump.agent, pump.session_id, params, ignore_mode);
    for (const auto& event : outcome.events) emit_event_for(pump.app, pump.agent, event);
    if (outcome.session_mode) deliver_session_mode(pump, *outcome.session_mode);
    return;
  }
  if (method == kGrokSessionNotificationMethod) {
    // From another agent this method is dropped here, without the debug line below.
    if (pump.agent != AgentId::kGrok) return;
    for (const auto& event : map_grok_child_notification(pump.state, pump.session_id, params)) {
      emit_event_for(pump.app, pump.agent, event);
    }
    return;
  }
  QZ_LOG_DEBUG(kAcpTarget, "[acp {}] non-update notification {}: {}", pump.session_id, method, json_excerpt(params));
}

boost::asio::awaitable<void> drain_acp_notifications(std::shared_ptr<AcpNotificationPump> pump) {
  // The first call reports 0 handled; each later one reports the size of the batch just finished.
  std::size_t handled = 0;
  for (;;) {
    const auto batch = pump->intake->next_batch(handled);
    if (batch.empty()) co_return;
    {
      // Their interface events reach the main loop together; nothing in
      // here suspends.
      shell::EventBatch events(pump->app);
      for (const auto& notification : batch) take_acp_notification(*pump, notification.method, notification.params);
    }
    // Counted by the next call, after the event batch above has gone out of scope, so a caught_up
    // waiter does not resume ahead of these events.
    handled = batch.size();
  }
}

}  // namespace acp_notification_pump_detail

AcpNotificationSink make_acp_notification_pump(shell::ApplicationHandle app, boost::asio::any_io_executor executor,
                                               AgentId agent, std::string session_id, AcpSharedState state) {
  using namespace acp_notification_pump_detail;
  auto pump = std::make_shared<AcpNotificationPump>();
  pump->app = std::move(app);
  pump->agent = agent;
  pump->session_id = std::move(session_id);
  pump->intake = std::make_shared<AcpNotificationIntake>();
  // Has to come before the state is moved into the pump on the next line.
  state->lock()->intake = pump->intake;
  pump->state = std::move(state);
  return [executor = std::move(executor), pump](std::string method, json::Value params) {
    // True for one push until the drain ends on an empty batch, which keeps two drains from
    // running at once and mixing up the order.
    if (pump->intake->push(std::move(method), std::move(params))) {
      // Started once the reader has queued the whole read it came in, so
      // the drain takes it at once.
      rpc::wake_after_read([executor, pump] { rt::spawn_detached_later(executor, drain_acp_notifications(pump)); });
    }
  };
}

}  // namespace qz::agents::acp
