// The CLI's system lines: the init event that starts a session on the
// interface side, and the status, compaction and task reports.

#include "agents/claude_code/routing/event_readings.hpp"
#include "agents/claude_code/routing/router_handlers.hpp"
#include "agents/app_state.hpp"
#include "core/json/writer.hpp"
#include "storage/records/session_updates.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"

namespace qz::agents::claude_code {
namespace system_events_detail {

// Keeps a missing subtype, None, apart from an empty one, Some(""), in the log.
std::string subtype_debug(const std::optional<std::string>& subtype) {
  return subtype ? fmt::format("Some(\"{}\")", *subtype) : std::string("None");
}

// The interface gets session-init before the CLI's conversation id, because the id is recorded
// last.
void initialise_session(RouterContext& context, stream_event::System event) {
  if (log::enabled(log::Level::kDebug)) {
    QZ_LOG_DEBUG(kRouterTarget, "System init extra fields: {}", json::to_string(json::Value(event.extra)));
  }
  // The model is stored only when the live registry holds the session. The registry's lock is
  // released when set_live_session_model returns, so it is not held during the store.
  if (event.model && set_live_session_model(context, *event.model)) {
    store_reported_model(context.emitter.state(), context.session_id, *event.model);
  }
  context.emit_chat(
      frontend_event::SessionInit{context.session_id, event.model, extract_thinking_effort(event.extra)},
      "session-init");
  if (event.session_id) persist_cli_session_id(context, *event.session_id);
}

}  // namespace system_events_detail

using namespace system_events_detail;

bool set_live_session_model(RouterContext& context, const std::string& model) {
  AppState* state = context.emitter.state();
  if (state == nullptr) return false;
  auto sessions = state->live_sessions.lock();
  const auto record = sessions->find(context.session_id);
  // An unknown session is left out; looking it up with find keeps this from adding an empty
  // record.
  if (record == sessions->end()) return false;
  record->second.model = model;
  return true;
}

void handle_system_event(RouterContext& context, stream_event::System event) {
  // This view points into event.subtype, so it must not be read once the event has been moved.
  const std::string_view subtype = event.subtype ? std::string_view(*event.subtype) : std::string_view();
  if (!event.subtype) {
    QZ_LOG_INFO(kRouterTarget, "[message_router] Unhandled system event: subtype={}, keys={}",
                subtype_debug(event.subtype), quoted_keys(event.extra));
  } else if (subtype == "init") {
    // The move leaves subtype unusable, which is fine here since no later branch runs. The other
    // branches pass event.extra by reference and keep the event whole.
    initialise_session(context, std::move(event));
  } else if (subtype == "status") {
    handle_compacting_status(context, event.extra);
  } else if (subtype == "compact_boundary") {
    handle_compact_boundary(context, event.extra);
  } else if (subtype == "task_started" || subtype == "task_updated" || subtype == "task_progress" ||
             subtype == "task_complete" || subtype == "task_notification") {
    // Each subtype listed here needs a branch in handle_task_event too, which ignores those it
    // does not know.
    handle_task_event(context, subtype, event.extra);
  } else if (subtype == "thinking_tokens") {
    QZ_LOG_DEBUG(kRouterTarget, "[message_router] ignoring known system event subtype={}",
                 subtype_debug(event.subtype));
  } else {
    QZ_LOG_INFO(kRouterTarget, "[message_router] Unhandled system event: subtype={}, keys={}",
                subtype_debug(event.subtype), quoted_keys(event.extra));
  }
}

// Called from the init event and from every result that carries an id, so whichever comes first on
// this router wins.
void persist_cli_session_id(RouterContext& context, const std::string& cli_session_id) {
  if (context.cli_session_id_recorded) return;
  // Set before anything is stored: a failed database write is not tried again, and a different id
  // arriving later is ignored.
  context.cli_session_id_recorded = true;
  if (AppState* state = context.emitter.state()) {
    // The lock lives only for this statement, so the database write below runs without it. An id
    // left by an earlier router of the same session is replaced.
    state->cli_session_ids.lock()->insert_or_assign(context.session_id, cli_session_id);
    if (auto stored = storage::set_session_cli_session_id(*state->database, context.session_id, cli_session_id);
        !stored) {
      QZ_LOG_WARN(kRouterTarget, "[message-router] Failed to persist cli_session_id for {}: {}", context.session_id,
                  stored.error().display());
    }
  }
  // Sent even when AppState is absent or the database write failed.
  context.emit_chat(frontend_event::CliSessionId{context.session_id, cli_session_id}, "cli-session-id");
}

}  // namespace qz::agents::claude_code
