#pragma once
// What the project-context MCP server tells its clients about itself: the
// "initialize" result and the "tools/list" catalogue of its two tools, both
// fixed for every capability, session and engine state, as compact JSON.

#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "project_context/tools/session_tool_server.hpp"

namespace qz::project_context {

inline constexpr std::string_view kContextServerName = "quillarbor_project_context";
inline constexpr std::string_view kQueryToolName = "quillarbor_project_context_query";
inline constexpr std::string_view kReportToolName = "quillarbor_project_context_report";

[[nodiscard]] std::string_view context_tools_catalogue_json();
[[nodiscard]] std::string_view bridge_initialize_result_json();

}  // namespace qz::project_context
