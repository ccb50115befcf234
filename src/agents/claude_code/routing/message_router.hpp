#pragma once
// The message router of one Claude Code CLI process: takes the decoded
// stream events in the CLI's order and turns them into interface events on
// the session's two event names, "claude-chat-{id}" (conversation content)
// and "claude-activity-{id}" (tool activity), answers control responses, ends
// turns, sorts refused tool calls, records rate-limit windows and the CLI's
// conversation id.
//
// Events are handled strictly one after another: every interface event of
// one stream event leaves before any of the next. No handler reports a
// failure: a failed emission is logged by the emit path, a missing optional
// member skips the step that needs it. Shared tables of AppState are each
// taken alone, for one operation, never while an event is emitted.
//
// One router per CLI process; it is not shared between threads. Log target
// quillarbor_lib::agents::claude_code::message_router.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agents/claude_code/stream/stream_parser.hpp"
#include "agents/claude_code/stream/stream_records.hpp"
#include "agents/events/emit_path.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::claude_code {

inline constexpr std::string_view kChatEventPrefix = "claude-chat-";
inline constexpr std::string_view kActivityEventPrefix = "claude-activity-";

// A tool call whose start block has been seen and whose stop block has not.
struct PendingToolUse {
  std::string id;
  std::string name;
  std::string input_json;  // gathered from the input deltas
};

// The pieces of the assistant turn being streamed. A result clears the
// thinking fields; the tool-call fields live as long as the router.
struct StreamTurnState {
  std::string thinking_text;
  std::optional<std::uint32_t> open_thinking_index;
  std::unordered_set<std::string> emitted_tool_use_ids;
  std::unordered_map<std::uint32_t, PendingToolUse> pending_tool_uses;
  std::uint32_t thinking_blocks = 0;  // saturates
};

// What every handler works with: the emit path, the names and the state.
struct RouterContext {
  RouterContext(shell::ApplicationHandle app, std::string session_id);

  EventEmitter emitter;
  std::string session_id;
  std::string chat_event;
  std::string activity_event;
  StreamTurnState turn;
  // Set the first time the CLI's conversation id is recorded.
  bool cli_session_id_recorded = false;

  void emit_chat(const FrontendEvent& event, std::string_view label) { emitter.emit(chat_event, event, label); }
  void emit_activity(const FrontendEvent& event, std::string_view label) {
    emitter.emit(activity_event, event, label);
  }
};

class MessageRouter {
 public:
  MessageRouter(shell::ApplicationHandle app, std::string session_id);

  // Handles one event to the end, emissions included.
  void route(RawStreamEvent event);

  [[nodiscard]] const RouterContext& context() const { return context_; }

 private:
  RouterContext context_;
};

// Routes a batch of events in order and empties it; their interface events
// reach the shell's sink together, once the last is routed (EventBatch).
void route_stream_events(MessageRouter& router, std::vector<RawStreamEvent>& events);

}  // namespace qz::agents::claude_code
