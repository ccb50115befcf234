// Tool results fed back to the model, tool progress, usage updates and the
// CLI's compaction reports.

#include "agents/claude_code/routing/event_readings.hpp"
#include "agents/claude_code/routing/router_handlers.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::claude_code {

namespace fe = frontend_event;

// A string is moved out as it is, so ok does not gain quotes, while an array such as [1,2] becomes
// the text [1,2]. A JSON null that is present is rendered as the text null, unlike absent content.
std::optional<std::string> render_tool_result_content(std::optional<json::Value> content) {
  if (!content) return std::nullopt;
  if (auto* text = content->as_string()) return std::move(*text);
  return json::to_string(*content);
}

// Sends one event for each tool result, in the order of the blocks; blocks of other kinds in the
// message are passed over.
void route_user_tool_results(RouterContext& context, std::optional<AssistantMessage> message) {
  if (!message || !message->content) return;
  for (auto& block : *message->content) {
    auto* result = std::get_if<content_block::ToolResult>(&block);
    if (result == nullptr) continue;
    // A missing is_error counts as success.
    context.emit_activity(fe::ToolResult{context.session_id, std::move(result->tool_use_id),
                                         render_tool_result_content(std::move(result->content)),
                                         result->is_error == true},
                          "tool-result");
  }
}

void emit_usage_update(RouterContext& context, std::optional<UsageInfo> usage) {
  if (!usage) return;
  context.emit_chat(fe::UsageUpdate{context.session_id, std::move(*usage)}, "usage-update");
}

void handle_tool_progress(RouterContext& context, stream_event::ToolProgress event) {
  // All three members are needed; a report lacking one sends nothing, not even the sub-agent
  // counts below.
  if (!event.tool_use_id || !event.tool_name || !event.elapsed_time_seconds) return;
  // The id is copied here because the sub-agent event may still need it.
  context.emit_activity(
      fe::ToolProgress{context.session_id, *event.tool_use_id, *event.tool_name, *event.elapsed_time_seconds},
      "tool-progress");
  // Only the "Agent" tool also reports as a sub-agent, and then only when at least one of its two
  // counts is given.
  if (*event.tool_name != "Agent") return;
  auto tool_count = narrow_count(member_count(event.extra, "tool_count"));
  auto token_count = narrow_count(member_count(event.extra, "token_count"));
  if (!tool_count && !token_count) return;
  context.emit_activity(
      fe::SubagentProgress{context.session_id, std::move(*event.tool_use_id), tool_count, token_count, std::nullopt},
      "sub-agent-progress");
}

void handle_compacting_status(RouterContext& context, const json::Object& extra) {
  const auto* status = member_string(extra, "status");
  const auto* result = member_string(extra, "compact_result");
  // Any status but "compacting", a missing one included, is sent as false, so such a line tells
  // the interface that compaction is not running.
  context.emit_chat(fe::CompactingStatus{context.session_id, status != nullptr && *status == "compacting",
                                         result != nullptr ? std::optional<std::string>(*result) : std::nullopt},
                    "compacting-status");
}

void handle_compact_boundary(RouterContext& context, const json::Object& extra) {
  // This may be null and is handed on unchecked, so member_string and member_count must go on
  // accepting a null pointer.
  const json::Value* metadata = extra.find("compact_metadata");
  const auto* trigger = member_string(metadata, "trigger");
  context.emit_chat(fe::CompactComplete{context.session_id, trigger != nullptr ? *trigger : std::string("unknown"),
                                        member_count(metadata, "pre_tokens"), member_count(metadata, "post_tokens")},
                    "compact-complete");
}

}  // namespace qz::agents::claude_code
