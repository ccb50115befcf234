#include "agents/approval/tool_names.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/white_space.hpp"

namespace qz::approval_server {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kGrokToolNames = {{
    {"run_terminal_command", "Bash"},
    {"monitor", "Monitor"},
    {"read_file", "Read"},
    {"write", "Write"},
    {"create_file", "Write"},
    {"search_replace", "Edit"},
    {"grep", "Grep"},
    {"list_dir", "LS"},
    {"web_search", "WebSearch"},
    {"web_fetch", "WebFetch"},
    {"todo_write", "TodoWrite"},
}};

constexpr std::array<std::string_view, 11> kReadOnlyTools = {
    "LS", "Read", "Glob", "Grep", "TaskGet", "TodoRead", "TaskList", "TodoWrite", "TaskCreate", "TaskUpdate",
    "ListDirectory"};

constexpr std::array<std::string_view, 12> kPlanModeAllowedTools = {
    "Write",      "Edit",     "Agent", "WebSearch",    "WebFetch",      "ToolSearch",
    "TaskOutput", "TaskStop", "LSP",   "NotebookEdit", "EnterWorktree", "ExitWorktree"};

constexpr std::string_view kMcpPrefix = "mcp__";
constexpr std::string_view kProjectContextPrefix = "mcp__quillarbor_project_context__";
constexpr std::array<std::string_view, 2> kProjectContextTools = {"quillarbor_project_context_query",
                                                                   "quillarbor_project_context_report"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::string normalize_grok_tool_name(std::string_view name) {
  const auto trimmed = trim_white_space(name);
  for (const auto& [grok, canonical] : kGrokToolNames) {
    if (trimmed == grok) return std::string(canonical);
  }
  if (trimmed.find("__") != std::string_view::npos && !trimmed.starts_with(kMcpPrefix)) {
    return std::string(kMcpPrefix) + std::string(trimmed);
  }
  return std::string(trimmed);
}

bool is_known_grok_tool_name(std::string_view name) {
  const auto trimmed = trim_white_space(name);
  return std::ranges::any_of(kGrokToolNames, [&](const auto& row) { return row.first == trimmed; });
}

bool is_project_context_tool(std::string_view name) {
  auto trimmed = trim_white_space(name);
  if (trimmed.starts_with(kProjectContextPrefix)) trimmed.remove_prefix(kProjectContextPrefix.size());
  return listed(kProjectContextTools, trimmed);
}

bool is_read_only_tool(std::string_view name) { return listed(kReadOnlyTools, name); }

bool is_plan_mode_allowed_tool(std::string_view name) { return listed(kPlanModeAllowedTools, name); }

std::optional<agents::PermissionMode> mode_switch_target(std::string_view name) {
  if (name == "EnterPlanMode") return agents::PermissionMode::kPlan;
  if (name == "ExitPlanMode") return agents::PermissionMode::kNormal;
  return std::nullopt;
}

}  // namespace qz::approval_server
