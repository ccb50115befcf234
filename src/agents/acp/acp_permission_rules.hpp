#pragma once
// The pure rules of answering an ACP agent's `session/request_permission`:
// the tool name taken from the tool call, which tools a permission mode
// approves without asking, which option answers "allow" or "deny", and the
// result object sent back. An option whose kind ends in "_always" is never
// chosen: an answer covers this one call only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/permission_mode.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

// By `kind`: read → Read, edit → Edit, delete/move/execute → Bash, search →
// Grep, fetch → WebFetch; anything else: the title when not empty, else "Tool".
[[nodiscard]] std::string acp_tool_name(const std::optional<std::string>& kind, std::string_view title);
// True when the tool name came from the kind table, not from the agent's
// free-form title: only such names may count as read-only or plan tools, so
// an MCP tool titled "Read" is still asked.
[[nodiscard]] bool is_kind_derived_tool_name(const std::optional<std::string>& kind);

// The read-only tools under every mode; plan adds the plan-mode tools;
// auto-accept, dont-ask and bypass-permissions approve every tool.
[[nodiscard]] bool mode_auto_approves(const std::optional<PermissionMode>& mode, std::string_view tool);
[[nodiscard]] bool is_acp_read_only_tool(std::string_view tool);
// "Some(Plan)" or "None".
[[nodiscard]] std::string mode_log_form(const std::optional<PermissionMode>& mode);

// The first "allow_once"/"reject_once" option, else the first whose kind
// begins with "allow"/"reject" and does not end with "_always"; its
// `optionId` when that is text (the search stops at the option found).
[[nodiscard]] std::optional<std::string> select_permission_option(const json::Array& options, bool allow);
// {"outcome":{"outcome":"selected","optionId":id}} or {"outcome":{"outcome":"cancelled"}}.
[[nodiscard]] json::Value permission_outcome(const std::optional<std::string>& option_id);

// {title, kind, rawInput, locations} copied from the tool call (null when absent).
[[nodiscard]] json::Value acp_tool_input(const json::Value& tool_call);

// The session's own project-context server named exactly
// quillarbor_project_context at http://127.0.0.1:<digits>/pc-mcp/<one
// segment>, the setting on, and the call's title one of its two tools.
[[nodiscard]] bool is_internal_project_context_call(const json::Value& tool_call,
                                                    const std::optional<std::pair<std::string, std::string>>& entry,
                                                    bool enabled);

}  // namespace qz::agents::acp
