#pragma once
// The tool vocabulary the approval decision reasons in (the Claude Code tool
// names), the Grok names mapped onto it, and the classes of tools the
// decision treats specially. The class tests compare the whole name exactly:
// "Read " is not a read-only tool. Only the Grok map and the internal
// Project Context test trim Unicode white space first.

#include <optional>
#include <string>
#include <string_view>

#include "agents/permission_mode.hpp"

namespace qz::approval_server {

[[nodiscard]] std::string normalize_grok_tool_name(std::string_view name);
[[nodiscard]] bool is_known_grok_tool_name(std::string_view name);
[[nodiscard]] bool is_project_context_tool(std::string_view name);

[[nodiscard]] bool is_read_only_tool(std::string_view name);
[[nodiscard]] bool is_plan_mode_allowed_tool(std::string_view name);
// "EnterPlanMode" -> Plan, "ExitPlanMode" -> Normal.
[[nodiscard]] std::optional<agents::PermissionMode> mode_switch_target(std::string_view name);

}  // namespace qz::approval_server
