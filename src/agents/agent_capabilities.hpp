#pragma once
// AgentCapabilities: what one agent kind can do, one fixed record per kind.
// Written to JSON compactly with the snake_case member names in declaration
// order (also inside camelCase records such as a list_agents entry).

#include <string_view>

#include "agents/agent_id.hpp"
#include "core/json/record.hpp"

namespace qz::agents {

struct AgentCapabilities {
  AgentId agent_id = AgentId::kClaudeCode;
  std::string_view display_name;
  bool supports_interrupt = false;
  bool supports_set_model = false;
  bool supports_initialize = false;
  bool supports_set_permission_mode = false;
  bool supports_resume_session = false;
  bool supports_developer_instructions = false;
  bool supports_thinking_blocks = false;
  bool supports_subagents = false;
  bool supports_tasks_protocol = false;
  bool supports_external_approval_hook = false;
  bool supports_protected_path_denials = false;
  bool supports_raw_stream_log = false;
  bool supports_project_doc_injection = false;
  bool supports_sandbox_modes = false;
  bool supports_approval_policy = false;
  bool supports_session_mode = false;
  bool supports_mcp_management = false;
  bool supports_in_app_login = false;
  bool supports_audit_patch_role = false;
  bool supports_cost_reporting = false;
  bool supports_usage_reporting = false;
  bool supports_image_input = false;
  bool supports_reject_with_feedback = false;
  bool supports_cli_overlay = false;
};

// "Claude Code", "OpenAI Codex", "OpenCode", "Grok Build".
[[nodiscard]] std::string_view agent_display_name(AgentId id);

[[nodiscard]] const AgentCapabilities& claude_code_capabilities();
[[nodiscard]] const AgentCapabilities& codex_capabilities();
// OpenCode or Grok; any other kind is a programming error (a panic).
[[nodiscard]] const AgentCapabilities& acp_capabilities_for(AgentId id);

// Compact JSON text, members in declaration order.
[[nodiscard]] std::string capabilities_json(const AgentCapabilities& capabilities);

}  // namespace qz::agents
