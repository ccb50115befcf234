#pragma once
// The router's handlers, one family per file; all run on the router's thread
// with its context and report nothing back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/claude_code/routing/message_router.hpp"
#include "agents/claude_code/stream/stream_records.hpp"
#include "agents/reported_model.hpp"

namespace qz::agents::claude_code {

// Assistant content: text, thinking and tool calls (each call announced once).
void route_assistant_content(RouterContext& context, std::vector<ContentBlock> content);
void handle_content_block_start(RouterContext& context, std::optional<std::uint32_t> index,
                                std::optional<ContentBlock> block);
void handle_content_block_delta(RouterContext& context, std::optional<std::uint32_t> index,
                                std::optional<StreamDelta> delta);
void handle_content_block_stop(RouterContext& context, std::optional<std::uint32_t> index);

// Tool results, progress, usage and compaction.
void route_user_tool_results(RouterContext& context, std::optional<AssistantMessage> message);
void emit_usage_update(RouterContext& context, std::optional<UsageInfo> usage);
void handle_tool_progress(RouterContext& context, stream_event::ToolProgress event);
void handle_compacting_status(RouterContext& context, const json::Object& extra);
void handle_compact_boundary(RouterContext& context, const json::Object& extra);
// A tool result's content as text: none gives none, a string stays itself,
// anything else is its compact JSON text.
[[nodiscard]] std::optional<std::string> render_tool_result_content(std::optional<json::Value> content);

// Sub-agent and background task events ("task_started", ... in `subtype`).
void handle_task_event(RouterContext& context, std::string_view subtype, const json::Object& extra);

// System lines: the init event and the subtypes above.
void handle_system_event(RouterContext& context, stream_event::System event);
// Sets the session's model in the live-session registry (the one its
// record shows), when AppState is registered and holds the session: whether
// it did.
bool set_live_session_model(RouterContext& context, const std::string& model);

// The end of a turn, with its denial report.
void handle_result(RouterContext& context, ResultEvent result);
void report_permission_denials(RouterContext& context, std::vector<PermissionDenial> denials);

// The CLI's answer to one of our control requests.
void handle_control_response(RouterContext& context, std::optional<json::Value> response);

// Rate-limit windows and warnings.
void handle_rate_limit_event(RouterContext& context, const std::optional<RateLimitInfo>& info);

// Records the CLI's conversation id once per router: in AppState, in the
// session's row, and to the interface.
void persist_cli_session_id(RouterContext& context, const std::string& cli_session_id);

}  // namespace qz::agents::claude_code
