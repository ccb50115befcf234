#pragma once
// FrontendEvent: what a Claude Code session tells the interface, on its chat
// event "claude-chat-{id}" or its activity event "claude-activity-{id}".
//
// Codex sessions send the same events (and a few kinds only Codex has) on
// "codex-chat-{id}" / "codex-activity-{id}"; theirs carry `agent_id` too.
//
// On the wire each event is one JSON object: `type` first, then `agent_id`
// when the writer is given one, then `session_id` (the application's session
// id, never the CLI's conversation id), then the variant's members in the order
// declared here (with `agent_id`, `scope_id` follows `window_label`). An empty
// optional member is written as JSON null, except the members marked "left out
// when absent", which are then omitted. Member names are snake_case. Each kind's
// keys and that rule are declared once, as the kind's record in the .cpp file.
//
// An event lends its `session_id` from the router that builds it: it lives
// only for the emit call that carries it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/events/permission_denial.hpp"
#include "agents/events/usage_info.hpp"
#include "core/json/value.hpp"

namespace qz::agents {

namespace frontend_event {
struct SessionInit {
  std::string_view session_id;
  std::optional<std::string> model;
  std::optional<std::string> thinking_effort;  // left out when absent
};
struct TextDelta {
  std::string_view session_id;
  std::string text;
};
struct TextComplete {
  std::string_view session_id;
  std::string full_text;
};
struct ThinkingDelta {
  std::string_view session_id;
  std::string thinking;
};
struct ThinkingComplete {
  std::string_view session_id;
  std::string full_thinking;
};
struct AgentPreparing {
  std::string_view session_id;
  std::string tool_use_id;
};
struct ToolUseStart {
  std::string_view session_id;
  std::string tool_use_id;
  std::string tool_name;
  json::Value tool_input;
};
struct ToolResult {
  std::string_view session_id;
  std::string tool_use_id;
  std::optional<std::string> content;
  bool is_error = false;
};
struct ToolProgress {
  std::string_view session_id;
  std::string tool_use_id;
  std::string tool_name;
  double elapsed_seconds = 0;
  std::optional<std::string> content_delta = {};  // left out when absent
};
struct SubagentProgress {
  std::string_view session_id;
  std::string tool_use_id;
  std::optional<std::uint32_t> tool_count;
  std::optional<std::uint32_t> token_count;
  std::optional<std::string> current_activity;
};
struct SubagentStarted {
  std::string_view session_id;
  std::string tool_use_id;
  std::string description;
  std::string subagent_type;
  std::optional<std::string> model = {};  // left out when absent
};
struct SubagentComplete {
  std::string_view session_id;
  std::string tool_use_id;
  std::optional<std::uint32_t> tool_count;
  std::optional<std::uint32_t> token_count;
  std::optional<std::string> model = {};  // left out when absent
  std::optional<std::string> status = {};  // left out when absent
};
struct TaskUpdated {
  std::string_view session_id;
  std::string task_id;
  json::Value patch;
};
struct TaskNotification {
  std::string_view session_id;
  std::string tool_use_id;
  std::string task_id;
  std::string status;
  std::optional<std::string> summary;      // left out when absent
  std::optional<std::string> output_file;  // left out when absent
  std::optional<UsageInfo> usage;          // left out when absent
};
struct WorkflowProgress {
  std::string_view session_id;
  std::string tool_use_id;
  std::string task_id;
  std::optional<std::string> description;    // left out when absent
  std::optional<std::uint64_t> total_tokens;  // left out when absent
  std::optional<std::uint64_t> tool_uses;     // left out when absent
  std::optional<json::Value> entries;         // left out when absent; JSON null stays null
};
struct UsageUpdate {
  std::string_view session_id;
  UsageInfo usage;
};
struct CompactingStatus {
  std::string_view session_id;
  bool is_compacting = false;
  std::optional<std::string> compact_result;  // left out when absent
};
struct CompactComplete {
  std::string_view session_id;
  std::string trigger;
  std::optional<std::uint64_t> pre_tokens;
  std::optional<std::uint64_t> post_tokens;
};
struct RateLimitWarning {
  std::string_view session_id;
  double utilization = 0;
  std::optional<double> resets_at;
  std::optional<std::string> rate_limit_type;
  std::optional<std::string> scope_id;
  std::optional<double> used_percent;
  std::optional<double> remaining_percent;
  std::optional<std::int64_t> window_duration_mins;
  std::optional<std::string> window_label;
  std::optional<std::string> credits_balance;
  std::optional<bool> credits_unlimited;
  std::optional<std::string> plan_type;
  bool warning = false;
  std::optional<std::string> rate_limit_status;
  std::optional<std::string> overage_status;
  std::optional<bool> is_using_overage;
};
struct QuotaExhausted {
  std::string_view session_id;
  std::string reason;
  std::string source;
  std::optional<std::string> provider_code;
  std::string message;
  std::optional<double> resets_at;
  std::optional<std::string> rate_limit_type;
  bool during_turn = true;
};
struct CliSessionId {
  std::string_view session_id;
  std::string cli_session_id;
};
struct InterruptResult {
  std::string_view session_id;
  bool success = false;
  std::optional<std::string> error;
};
struct ModelChanged {
  std::string_view session_id;
  std::string model;
  bool success = false;
  std::optional<std::string> error;
};
struct CapabilitiesDiscovered {
  std::string_view session_id;
  json::Value models;
  json::Value commands;
  json::Value agents;
  json::Value account;
  json::Value output_styles;
  // ACP sessions: promptCapabilities, loadSession and modes; left out when absent.
  std::optional<json::Value> acp = std::nullopt;
};
struct ProcessError {
  std::string_view session_id;
  std::string error;
  std::optional<std::string> error_code;           // left out when absent
  std::optional<std::uint16_t> api_error_status;   // left out when absent
};
struct TurnComplete {
  std::string_view session_id;
  std::optional<std::uint64_t> duration_ms;
  std::optional<UsageInfo> usage;
  std::optional<double> cost_usd;
  std::optional<std::uint64_t> duration_api_ms;
  std::optional<std::uint32_t> num_turns;
  std::optional<std::string> stop_reason;
  std::optional<std::string> terminal_reason;  // left out when absent
  std::optional<std::string> model_name;       // left out when absent
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
};
struct CliDeniedNoPrompt {
  std::string_view session_id;
  std::vector<PermissionDenial> denials;
};
struct ProtectedPathDeny {
  std::string_view session_id;
  std::vector<PermissionDenial> denials;
};
struct ProcessExited {
  std::string_view session_id;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> stderr_tail;
  std::uint64_t elapsed_ms = 0;
};

// The kinds below only Codex sends.
struct ReviewModeEntered {
  std::string_view session_id;
  std::string item_id;
  std::string review;
};
struct ReviewModeExited {
  std::string_view session_id;
  std::string item_id;
  std::string final_review;
};
struct CodexPlanModeChanged {
  std::string_view session_id;
  bool enabled = false;
};
struct HookPromptFragment {
  std::string hook_run_id;
  std::string text;
  friend bool operator==(const HookPromptFragment&, const HookPromptFragment&) = default;
};
struct HookPrompt {
  std::string_view session_id;
  std::string item_id;
  std::vector<HookPromptFragment> fragments;
};
struct HookStatus {
  std::string_view session_id;
  std::string run_id;
  std::string event_name;
  std::string kind;
  std::string status;
  std::optional<std::uint64_t> duration_ms;
};
struct McpStartupStatus {
  std::string_view session_id;
  std::string name;
  std::string status;
  std::optional<std::string> error;
};
struct EffortChanged {
  std::string_view session_id;
  std::string effort;
  bool success = false;
  std::optional<std::string> error;
};
struct CodexServiceTierChanged {
  std::string_view session_id;
  std::optional<std::string> service_tier;  // null: no tier
};
// Something the user should know about the session that is not an error
// (a conversation that could not be restored).
struct SessionNotice {
  std::string_view session_id;
  std::string message;
};
// A client-side tool call the app-server asked for and was refused.
struct DynamicToolCallDenied {
  std::string_view session_id;
  std::string tool;
  std::optional<std::string> tool_namespace;  // written as "namespace"
};
// The app-server asked for fresh sign-in tokens; none are given.
struct AuthTokenRefreshRequested {
  std::string_view session_id;
  std::optional<std::string> previous_account_id;
  std::string reason;
};
}  // namespace frontend_event

using FrontendEvent = std::variant<
    frontend_event::SessionInit, frontend_event::TextDelta, frontend_event::TextComplete,
    frontend_event::ThinkingDelta, frontend_event::ThinkingComplete, frontend_event::AgentPreparing,
    frontend_event::ToolUseStart, frontend_event::ToolResult, frontend_event::ToolProgress,
    frontend_event::SubagentProgress, frontend_event::SubagentStarted, frontend_event::SubagentComplete,
    frontend_event::TaskUpdated, frontend_event::TaskNotification, frontend_event::WorkflowProgress,
    frontend_event::UsageUpdate, frontend_event::CompactingStatus, frontend_event::CompactComplete,
    frontend_event::RateLimitWarning, frontend_event::QuotaExhausted, frontend_event::CliSessionId,
    frontend_event::InterruptResult, frontend_event::ModelChanged, frontend_event::CapabilitiesDiscovered,
    frontend_event::ProcessError, frontend_event::TurnComplete, frontend_event::CliDeniedNoPrompt,
    frontend_event::ProtectedPathDeny, frontend_event::ProcessExited, frontend_event::ReviewModeEntered,
    frontend_event::ReviewModeExited, frontend_event::CodexPlanModeChanged, frontend_event::HookPrompt,
    frontend_event::HookStatus, frontend_event::McpStartupStatus, frontend_event::EffortChanged,
    frontend_event::CodexServiceTierChanged, frontend_event::SessionNotice, frontend_event::DynamicToolCallDenied,
    frontend_event::AuthTokenRefreshRequested>;

// The event's `type` value ("text_delta", ...).
[[nodiscard]] std::string_view frontend_event_type(const FrontendEvent& event);
[[nodiscard]] std::string_view frontend_event_session_id(const FrontendEvent& event);

// Appends the event's JSON object to `out`; a non-empty `agent_id` ("codex")
// is written right after `type`.
void write_frontend_event(std::string& out, const FrontendEvent& event, std::string_view agent_id = {});
[[nodiscard]] std::string frontend_event_json(const FrontendEvent& event);

// Appends a UsageInfo as events carry it: the four counts, `service_tier` and
// `server_tool_use` always (null when absent), `iterations` only when present,
// then Codex's reasoning, context-window and cumulative counts when present.
void write_usage_info(std::string& out, const UsageInfo& usage);

}  // namespace qz::agents
