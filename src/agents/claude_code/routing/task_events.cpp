// Sub-agent and background task reports of the CLI's system lines.

#include "agents/claude_code/routing/event_readings.hpp"
#include "agents/claude_code/routing/router_handlers.hpp"
#include "agents/claude_code/stream/stream_decode.hpp"
#include "core/log/log.hpp"

namespace qz::agents::claude_code {
namespace task_events_detail {

namespace fe = frontend_event;

// Merges a missing member and an empty text into one result, for event fields that have no way to
// say "absent".
std::string string_or_empty(const json::Object& extra, std::string_view key) {
  const auto* text = member_string(extra, key);
  return text != nullptr ? *text : std::string();
}

// Unlike string_or_empty, this keeps an empty text apart from a missing one.
std::optional<std::string> optional_string(const json::Object& extra, std::string_view key) {
  const auto* text = member_string(extra, key);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::string keys_debug_list(const json::Object& extra) { return "Some(" + quoted_keys(extra) + ")"; }

// The agent type is the CLI's own when it is not empty. Otherwise a task_type of "local_workflow"
// gives "workflow", and anything else leaves the type empty; the event goes out in each case.
void task_started(RouterContext& context, std::string tool_use_id, const json::Object& extra) {
  std::string subagent_type;
  if (const auto* given = member_string(extra, "subagent_type"); given != nullptr && !given->empty()) {
    subagent_type = *given;
  } else if (const auto* task_type = member_string(extra, "task_type");
             task_type != nullptr && *task_type == "local_workflow") {
    subagent_type = "workflow";
  }
  context.emit_activity(fe::SubagentStarted{context.session_id, std::move(tool_use_id),
                                            string_or_empty(extra, "description"), std::move(subagent_type)},
                        "sub-agent-started");
}

// Turns one report into up to two events: the sub-agent's progress, and a workflow progress when
// the report has a usage or workflow entries.
void task_progress(RouterContext& context, const std::string& tool_use_id, const json::Object& extra) {
  const json::Value* usage = extra.find("usage");
  const auto usage_tool_uses = member_count(usage, "tool_uses");
  const auto usage_total_tokens = member_count(usage, "total_tokens");
  auto description = optional_string(extra, "description");
  std::optional<json::Value> entries;
  // Copied, since extra is only lent to this handler.
  if (const json::Value* progress = extra.find("workflow_progress")) entries = *progress;
  auto tool_count = member_count(extra, "tool_count");
  // The report's own counts win over those in its usage. With no tool_count and a usage holding
  // tool_uses 4, the sub-agent event shows 4; with tool_count 6 it shows 6.
  if (!tool_count) tool_count = usage_tool_uses;
  auto token_count = member_count(extra, "token_count");
  if (!token_count) token_count = usage_total_tokens;
  auto current_activity = optional_string(extra, "current_activity");
  // The description stands in for a missing activity. It is copied because the workflow event
  // below still needs it.
  if (!current_activity) current_activity = description;
  std::string task_id = string_or_empty(extra, "task_id");
  context.emit_activity(fe::SubagentProgress{context.session_id, tool_use_id, narrow_count(tool_count),
                                             narrow_count(token_count), std::move(current_activity)},
                        "sub-agent-progress");
  // The test is for the member being present, not for usable counts: a usage without total_tokens
  // still sends the workflow event, with that count empty.
  if (usage == nullptr && !entries) return;
  // This event takes the usage's own counts, not the merged ones above, and does not pass them
  // through narrow_count.
  context.emit_activity(fe::WorkflowProgress{context.session_id, tool_use_id, std::move(task_id),
                                             std::move(description), usage_total_tokens, usage_tool_uses,
                                             std::move(entries)},
                        "workflow-progress");
}

// A missing task id or status is sent as an empty text, while a missing summary or output file
// stays absent.
void task_notification(RouterContext& context, std::string tool_use_id, const json::Object& extra) {
  std::optional<UsageInfo> usage;
  if (const json::Value* given = extra.find("usage")) {
    // A usage that does not decode is left out, not reported.
    if (auto decoded = decode_usage_info(*given)) usage = std::move(*decoded);
  }
  context.emit_activity(
      fe::TaskNotification{context.session_id, std::move(tool_use_id), string_or_empty(extra, "task_id"),
                           string_or_empty(extra, "status"), optional_string(extra, "summary"),
                           optional_string(extra, "output_file"), std::move(usage)},
      "task-notification");
}

}  // namespace task_events_detail

using namespace task_events_detail;

// A report without a tool_use_id is not dropped: its id is sent as an empty text. A subtype that
// matches no branch sends nothing, so a new one has to be added both here and in
// handle_system_event.
void handle_task_event(RouterContext& context, std::string_view subtype, const json::Object& extra) {
  std::string tool_use_id = string_or_empty(extra, "tool_use_id");
  // Keeps the key list from being built when debug logging is off.
  if (log::enabled(log::Level::kDebug)) {
    QZ_LOG_DEBUG(kRouterTarget, "[message_router] {}: tool_use_id={}, extra_keys={}", subtype, tool_use_id,
                 keys_debug_list(extra));
  }
  if (subtype == "task_started") {
    task_started(context, std::move(tool_use_id), extra);
  } else if (subtype == "task_updated") {
    const json::Value* patch = extra.find("patch");
    // This event is tied to its task by task_id alone and does not carry the tool_use_id. A
    // missing patch is sent as a default JSON value.
    context.emit_activity(fe::TaskUpdated{context.session_id, string_or_empty(extra, "task_id"),
                                          patch != nullptr ? *patch : json::Value()},
                          "task-updated");
  } else if (subtype == "task_progress") {
    // The id is lent here, not moved, because the progress report may put it into two events.
    task_progress(context, tool_use_id, extra);
  } else if (subtype == "task_complete") {
    // Only the report's own counts are read; there is no fallback to a usage as there is for
    // progress.
    context.emit_activity(fe::SubagentComplete{context.session_id, std::move(tool_use_id),
                                               narrow_count(member_count(extra, "tool_count")),
                                               narrow_count(member_count(extra, "token_count"))},
                          "sub-agent-complete");
  } else if (subtype == "task_notification") {
    task_notification(context, std::move(tool_use_id), extra);
  }
}

}  // namespace qz::agents::claude_code
