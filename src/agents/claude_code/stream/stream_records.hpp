#pragma once
// The typed records of the Claude Code CLI's stream-json output: one decoded
// line is a RawStreamEvent, and the records nested in it (content blocks,
// partial-message deltas, usage, the result of a turn, rate-limit windows).
//
// Every optional field is empty when its member was absent or JSON null; no
// field is defaulted unless its comment says so. Members that a record does
// not name are kept, unchanged and in input order, in `extra` for the records
// that have one; uninterpreted members (a tool call's input, a tool result's
// content, modelUsage) stay JSON values with their member order. The records
// are only read: nothing writes them back out.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/events/permission_denial.hpp"
#include "agents/events/usage_info.hpp"
#include "core/json/value.hpp"

namespace qz::agents::claude_code {

// One piece of a message: text, thinking, a tool call or a tool result.
namespace content_block {
struct Text {
  std::string text = {};
};
struct ToolUse {
  std::string id = {};
  std::string name = {};
  json::Value input = {};  // JSON null when the CLI sent null
};
struct ToolResult {
  std::string tool_use_id = {};
  std::optional<json::Value> content = {};  // never JSON null
  std::optional<bool> is_error = {};
};
struct Thinking {
  std::string thinking = {};  // empty when absent
};
struct Unknown {};
}  // namespace content_block
using ContentBlock = std::variant<content_block::Text, content_block::ToolUse, content_block::ToolResult,
                                  content_block::Thinking, content_block::Unknown>;

// One increment of a streaming content block.
namespace stream_delta {
struct TextDelta {
  std::string text = {};
};
struct InputJsonDelta {
  std::optional<std::string> partial_json = {};  // raw JSON text, not parsed
};
struct ThinkingDelta {
  std::string thinking = {};
};
struct Unknown {};
}  // namespace stream_delta
using StreamDelta =
    std::variant<stream_delta::TextDelta, stream_delta::InputJsonDelta, stream_delta::ThinkingDelta, stream_delta::Unknown>;

// One usage-limit window of the signed-in account.
struct RateLimitInfo {
  std::optional<std::string> status = {};
  std::optional<double> resets_at = {};               // "resetsAt"
  std::optional<double> utilization = {};
  std::optional<std::string> rate_limit_type = {};    // "rateLimitType"
  std::optional<std::string> overage_status = {};     // "overageStatus"
  std::optional<std::string> overage_disabled_reason = {};  // "overageDisabledReason"
  std::optional<bool> is_using_overage = {};     // "isUsingOverage"
  json::Object extra = {};
};

// The `message` object of assistant and user lines.
struct AssistantMessage {
  std::optional<std::string> role = {};
  std::optional<std::vector<ContentBlock>> content = {};
  std::optional<std::string> model = {};
  std::optional<std::string> stop_reason = {};
  std::optional<UsageInfo> usage = {};
  json::Object extra = {};
};

// The body of a `result` line: the end of a turn.
struct ResultEvent {
  std::optional<std::string> subtype = {};
  std::optional<std::uint64_t> duration_ms = {};
  std::optional<std::string> session_id = {};
  std::optional<std::string> result = {};
  std::optional<double> cost_usd = {};  // "cost_usd", or "total_cost_usd"
  std::optional<bool> is_error = {};
  std::optional<UsageInfo> usage = {};
  std::optional<std::uint32_t> num_turns = {};
  std::optional<std::uint64_t> duration_api_ms = {};
  std::optional<std::string> stop_reason = {};
  std::optional<std::string> terminal_reason = {};
  std::optional<std::uint16_t> api_error_status = {};
  std::optional<json::Value> model_usage = {};  // "modelUsage"
  std::optional<std::vector<PermissionDenial>> permission_denials = {};
  json::Object extra = {};
};

// One decoded line of the CLI's output, by its `type` tag.
namespace stream_event {
struct System {
  std::optional<std::string> subtype = {};
  std::optional<std::string> session_id = {};
  std::optional<std::string> model = {};
  std::optional<json::Array> tools = {};
  std::optional<json::Array> mcp_servers = {};
  json::Object extra = {};
};
struct Assistant {
  AssistantMessage message = {};
  std::optional<std::string> session_id = {};
  json::Object extra = {};
};
struct ContentBlockStart {
  std::optional<std::uint32_t> index = {};
  std::optional<ContentBlock> content_block = {};
  json::Object extra = {};
};
struct ContentBlockDelta {
  std::optional<std::uint32_t> index = {};
  std::optional<StreamDelta> delta = {};
  json::Object extra = {};
};
struct ContentBlockStop {
  std::optional<std::uint32_t> index = {};
  json::Object extra = {};
};
struct Result {
  ResultEvent body = {};
};
struct MessageStart {
  json::Object extra = {};
};
struct MessageDelta {
  std::optional<json::Value> delta = {};
  std::optional<UsageInfo> usage = {};
  json::Object extra = {};
};
struct MessageStop {
  json::Object extra = {};
};
struct RateLimitEvent {
  std::optional<RateLimitInfo> rate_limit_info = {};
  json::Object extra = {};
};
struct ToolProgress {
  std::optional<std::string> tool_use_id = {};
  std::optional<std::string> tool_name = {};
  std::optional<double> elapsed_time_seconds = {};
  json::Object extra = {};
};
struct User {
  std::optional<AssistantMessage> message = {};
  json::Object extra = {};
};
struct ControlResponse {
  std::optional<json::Value> response = {};
  json::Object extra = {};
};
struct Unknown {};
}  // namespace stream_event

using RawStreamEvent =
    std::variant<stream_event::System, stream_event::Assistant, stream_event::ContentBlockStart,
                 stream_event::ContentBlockDelta, stream_event::ContentBlockStop, stream_event::Result,
                 stream_event::MessageStart, stream_event::MessageDelta, stream_event::MessageStop,
                 stream_event::RateLimitEvent, stream_event::ToolProgress, stream_event::User,
                 stream_event::ControlResponse, stream_event::Unknown>;

}  // namespace qz::agents::claude_code
