/*
 * Dispatches each decoded stream event to the handler of its kind, passing along the one
 * RouterContext that holds the emitter, the two event names and the turn state. That context
 * outlives the single event, so handlers see what earlier events left there, and events must
 * arrive in stream order. A batch is routed through the same path, one event at a time, under a
 * single EventBatch.
 */
#include "agents/claude_code/routing/message_router.hpp"

#include "agents/claude_code/routing/router_handlers.hpp"
#include "core/log/log.hpp"
#include "core/overload.hpp"

namespace qz::agents::claude_code {

// The event names are built from the member session_id, not from id, which has been moved from by
// then. This needs session_id to stay declared before both names.
RouterContext::RouterContext(shell::ApplicationHandle app, std::string id)
    : emitter(std::move(app)),
      session_id(std::move(id)),
      chat_event(std::string(kChatEventPrefix) + session_id),
      activity_event(std::string(kActivityEventPrefix) + session_id) {}

MessageRouter::MessageRouter(shell::ApplicationHandle app, std::string session_id)
    : context_(std::move(app), std::move(session_id)) {}

void MessageRouter::route(RawStreamEvent event) {
  namespace se = stream_event;
  RouterContext& context = context_;
  // There is no catch-all branch, so a new event kind needs its own lambda here before this
  // compiles.
  std::visit(Overload{
                 [&](se::System& e) { handle_system_event(context, std::move(e)); },
                 [&](se::Assistant& e) {
                   if (e.message.content) route_assistant_content(context, std::move(*e.message.content));
                 },
                 [&](se::ContentBlockStart& e) {
                   handle_content_block_start(context, e.index, std::move(e.content_block));
                 },
                 [&](se::ContentBlockDelta& e) { handle_content_block_delta(context, e.index, std::move(e.delta)); },
                 [&](se::ContentBlockStop& e) { handle_content_block_stop(context, e.index); },
                 [&](se::Result& e) { handle_result(context, std::move(e.body)); },
                 [](se::MessageStart&) {},
                 [&](se::MessageDelta& e) { emit_usage_update(context, std::move(e.usage)); },
                 [](se::MessageStop&) {},
                 [&](se::RateLimitEvent& e) { handle_rate_limit_event(context, e.rate_limit_info); },
                 [&](se::ToolProgress& e) { handle_tool_progress(context, std::move(e)); },
                 [&](se::User& e) { route_user_tool_results(context, std::move(e.message)); },
                 [&](se::ControlResponse& e) { handle_control_response(context, std::move(e.response)); },
                 [](se::Unknown&) {
                   QZ_LOG_DEBUG(kRouterTarget, "Received unhandled event type (message_start/delta/stop)");
                 },
             },
             event);
}

void route_stream_events(MessageRouter& router, std::vector<RawStreamEvent>& events) {
  // Opened before the first event is routed and held until the function returns.
  shell::EventBatch batch(router.context().emitter.app());
  for (auto& event : events) router.route(std::move(event));
  events.clear();
}

}  // namespace qz::agents::claude_code
