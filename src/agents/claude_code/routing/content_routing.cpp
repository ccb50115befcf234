// Assistant content: streamed pieces and whole messages into chat and
// activity events. A tool call reaches the interface once per router, by
// whichever route brings it complete first: its streamed blocks (start,
// input pieces, stop) or the whole assistant message.

#include <array>

#include "agents/claude_code/routing/router_handlers.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"

namespace qz::agents::claude_code {
namespace content_routing_detail {

namespace fe = frontend_event;

constexpr std::array<std::string_view, 3> kPlanModalTools = {"AskUserQuestion", "EnterPlanMode", "ExitPlanMode"};

bool is_plan_modal_tool(std::string_view name) {
  for (const auto tool : kPlanModalTools) {
    if (name == tool) return true;
  }
  return false;
}

std::string input_keys(const json::Value& input) {
  std::string keys = "[";
  if (const auto* object = input.as_object()) {
    bool first = true;
    for (const auto& [key, value] : *object) {
      if (!first) keys += ", ";
      first = false;
      keys += '"';
      keys += key;
      keys += '"';
    }
  }
  keys += ']';
  return keys;
}

void count_thinking_block(StreamTurnState& turn) {
  if (turn.thinking_blocks < UINT32_MAX) ++turn.thinking_blocks;
}

// The gathered input text as one JSON document; an empty object when it is
// empty, cut short, or followed by anything but white space.
json::Value parse_tool_input(const std::string& input_json) {
  auto parsed = json::parse(input_json);
  if (!parsed) return json::Object{};
  return std::move(*parsed);
}

}  // namespace content_routing_detail

using namespace content_routing_detail;

void handle_content_block_start(RouterContext& context, std::optional<std::uint32_t> index,
                                std::optional<ContentBlock> block) {
  if (!block) return;
  if (auto* text = std::get_if<content_block::Text>(&*block)) {
    if (!text->text.empty()) {
      context.emit_chat(fe::TextDelta{context.session_id, std::move(text->text)}, "text-delta");
    }
    return;
  }
  if (auto* thinking = std::get_if<content_block::Thinking>(&*block)) {
    auto& turn = context.turn;
    turn.open_thinking_index = index;
    turn.thinking_text.clear();
    count_thinking_block(turn);
    if (!thinking->thinking.empty()) {
      turn.thinking_text += thinking->thinking;
      context.emit_chat(fe::ThinkingDelta{context.session_id, std::move(thinking->thinking)}, "thinking-delta");
    }
    return;
  }
  if (auto* tool = std::get_if<content_block::ToolUse>(&*block)) {
    if (!index) return;
    if (tool->name == "Agent") {
      context.emit_activity(fe::AgentPreparing{context.session_id, tool->id}, "agent-preparing");
    }
    // The input comes from the input deltas; the start block's own is dropped.
    context.turn.pending_tool_uses.insert_or_assign(*index,
                                                   PendingToolUse{std::move(tool->id), std::move(tool->name), {}});
  }
}

void handle_content_block_delta(RouterContext& context, std::optional<std::uint32_t> index,
                                std::optional<StreamDelta> delta) {
  if (!delta) return;
  if (auto* text = std::get_if<stream_delta::TextDelta>(&*delta)) {
    context.emit_chat(fe::TextDelta{context.session_id, std::move(text->text)}, "text-delta");
    return;
  }
  if (auto* thinking = std::get_if<stream_delta::ThinkingDelta>(&*delta)) {
    count_thinking_block(context.turn);
    context.turn.thinking_text += thinking->thinking;
    context.emit_chat(fe::ThinkingDelta{context.session_id, std::move(thinking->thinking)}, "thinking-delta");
    return;
  }
  if (auto* input = std::get_if<stream_delta::InputJsonDelta>(&*delta)) {
    if (!index || !input->partial_json) return;
    auto pending = context.turn.pending_tool_uses.find(*index);
    if (pending != context.turn.pending_tool_uses.end()) pending->second.input_json += *input->partial_json;
  }
}

void handle_content_block_stop(RouterContext& context, std::optional<std::uint32_t> index) {
  if (!index) return;
  auto& turn = context.turn;
  if (turn.open_thinking_index == index) {
    if (!turn.thinking_text.empty()) {
      context.emit_chat(fe::ThinkingComplete{context.session_id, turn.thinking_text}, "thinking-complete");
    }
    turn.open_thinking_index.reset();
  }
  auto pending = turn.pending_tool_uses.find(*index);
  if (pending == turn.pending_tool_uses.end()) return;
  PendingToolUse tool = std::move(pending->second);
  turn.pending_tool_uses.erase(pending);
  json::Value input = parse_tool_input(tool.input_json);
  if (!turn.emitted_tool_use_ids.insert(tool.id).second) return;
  if (is_plan_modal_tool(tool.name) && log::enabled(log::Level::kInfo)) {
    QZ_LOG_INFO(kRouterTarget,
                "[plan-modal] router emitting ToolUseStart from content_block_stop path: tool={} id={} "
                "input_keys={} session={}",
                tool.name, tool.id, input_keys(input), context.session_id);
  }
  context.emit_activity(
      fe::ToolUseStart{context.session_id, std::move(tool.id), std::move(tool.name), std::move(input)},
      "tool-use-start");
}

void route_assistant_content(RouterContext& context, std::vector<ContentBlock> content) {
  auto& turn = context.turn;
  for (auto& block : content) {
    if (auto* text = std::get_if<content_block::Text>(&block)) {
      context.emit_chat(fe::TextComplete{context.session_id, std::move(text->text)}, "text-complete");
    } else if (auto* tool = std::get_if<content_block::ToolUse>(&block)) {
      bool still_streaming = false;
      for (const auto& [index, pending] : turn.pending_tool_uses) {
        if (pending.id == tool->id) {
          still_streaming = true;
          break;
        }
      }
      if (still_streaming) continue;  // its stop block will announce it
      if (!turn.emitted_tool_use_ids.insert(tool->id).second) continue;
      if (is_plan_modal_tool(tool->name) && log::enabled(log::Level::kInfo)) {
        QZ_LOG_INFO(kRouterTarget,
                    "[plan-modal] router emitting ToolUseStart from assistant path: tool={} id={} input_keys={} "
                    "session={}",
                    tool->name, tool->id, input_keys(tool->input), context.session_id);
      }
      context.emit_activity(
          fe::ToolUseStart{context.session_id, tool->id, std::move(tool->name), std::move(tool->input)},
          "tool-use-start");
    } else if (auto* result = std::get_if<content_block::ToolResult>(&block)) {
      context.emit_activity(fe::ToolResult{context.session_id, std::move(result->tool_use_id),
                                           render_tool_result_content(std::move(result->content)),
                                           result->is_error == true},
                            "tool-result");
    } else if (auto* thinking = std::get_if<content_block::Thinking>(&block)) {
      count_thinking_block(turn);
      if (!thinking->thinking.empty()) {
        context.emit_chat(fe::ThinkingComplete{context.session_id, std::move(thinking->thinking)},
                          "thinking-complete");
      }
    } else {
      QZ_LOG_DEBUG(kRouterTarget, "Unknown content block type");
    }
  }
}

}  // namespace qz::agents::claude_code
