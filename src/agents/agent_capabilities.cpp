/*
 * Holds what each agent kind can do as one row of Y and N letters, and turns a row into a struct
 * or into JSON. capability_row reads a row by position into the struct's flags, and the accessors
 * keep each finished struct in a static that is built on first use and returned by reference.
 * capabilities_json goes the other way, pairing each flag with a name at the same position. The
 * flag order is therefore written out three times, and all three lists must agree.
 */
#include "agents/agent_capabilities.hpp"

#include <array>

#include "core/json/writer.hpp"
#include "core/panic/panic.hpp"

namespace qz::agents {
namespace {

// The flags in declaration order, from a row of the capability table.
AgentCapabilities capability_row(AgentId id, std::string_view flags) {
  AgentCapabilities c;
  c.agent_id = id;
  c.display_name = agent_display_name(id);
  // Position i in the row sets members[i]. In the Codex row "YYYN...", the fourth letter is N, so
  // supports_set_permission_mode becomes false. Inserting a flag in the middle shifts the meaning
  // of every later letter in all rows.
  bool* members[] = {&c.supports_interrupt, &c.supports_set_model, &c.supports_initialize,
                     &c.supports_set_permission_mode, &c.supports_resume_session,
                     &c.supports_developer_instructions, &c.supports_thinking_blocks, &c.supports_subagents,
                     &c.supports_tasks_protocol, &c.supports_external_approval_hook,
                     &c.supports_protected_path_denials, &c.supports_raw_stream_log,
                     &c.supports_project_doc_injection, &c.supports_sandbox_modes, &c.supports_approval_policy,
                     &c.supports_session_mode, &c.supports_mcp_management, &c.supports_in_app_login,
                     &c.supports_audit_patch_role, &c.supports_cost_reporting, &c.supports_usage_reporting,
                     &c.supports_image_input, &c.supports_reject_with_feedback, &c.supports_cli_overlay};
  static_assert(std::size(members) == 24);
  // The row length is checked at run time, so a row that is too short or too long panics when its
  // accessor is first called, not when compiling.
  if (flags.size() != std::size(members)) QZ_PANIC("capability row of {} has {} flags", agent_id_code(id), flags.size());
  // Only a capital Y switches a flag on; any other character counts as off.
  for (std::size_t i = 0; i < flags.size(); ++i) *members[i] = flags[i] == 'Y';
  return c;
}

// These become the JSON keys, in the same order as members in capability_row and flags in
// capabilities_json.
constexpr std::array<std::string_view, 24> kCapabilityNames = {
    "supports_interrupt",         "supports_set_model",
    "supports_initialize",        "supports_set_permission_mode",
    "supports_resume_session",    "supports_developer_instructions",
    "supports_thinking_blocks",   "supports_subagents",
    "supports_tasks_protocol",    "supports_external_approval_hook",
    "supports_protected_path_denials", "supports_raw_stream_log",
    "supports_project_doc_injection",  "supports_sandbox_modes",
    "supports_approval_policy",   "supports_session_mode",
    "supports_mcp_management",    "supports_in_app_login",
    "supports_audit_patch_role",  "supports_cost_reporting",
    "supports_usage_reporting",   "supports_image_input",
    "supports_reject_with_feedback", "supports_cli_overlay",
};

}  // namespace

// The enum value is the index, so this list must follow the order of AgentId's values. A value
// past the end makes at() throw std::out_of_range.
std::string_view agent_display_name(AgentId id) {
  constexpr std::array<std::string_view, 4> kNames = {"Claude Code", "OpenAI Codex", "OpenCode", "Grok Build"};
  return kNames.at(static_cast<std::size_t>(id));
}

//                                              interrupt ........................ cli_overlay
const AgentCapabilities& claude_code_capabilities() {
  static const AgentCapabilities c = capability_row(AgentId::kClaudeCode, "YYYYYYYYYYYYNNNYYYYYYYYY");
  return c;
}

const AgentCapabilities& codex_capabilities() {
  static const AgentCapabilities c = capability_row(AgentId::kCodex, "YYYNYYYYNNYYYYYNYNNNYYNY");
  return c;
}

const AgentCapabilities& acp_capabilities_for(AgentId id) {
  // Both rows are built on the first call, whichever id is asked for. They differ in four flags:
  // Grok has supports_set_model, supports_external_approval_hook and
  // supports_project_doc_injection, while OpenCode has supports_image_input.
  static const AgentCapabilities open_code = capability_row(AgentId::kOpenCode, "YNYNYYYYNNNYNNNYNNNYYYNN");
  static const AgentCapabilities grok = capability_row(AgentId::kGrok, "YYYNYYYYNYNYYNNYNNNYYNNN");
  if (id == AgentId::kOpenCode) return open_code;
  if (id == AgentId::kGrok) return grok;
  QZ_PANIC("{} is not an ACP agent", agent_id_code(id));
}

std::string capabilities_json(const AgentCapabilities& c) {
  // Must match kCapabilityNames in order and length: the loop below takes its bound from the names
  // and indexes this array with it. A swapped pair would still compile and put a value under the
  // wrong key.
  const bool flags[] = {c.supports_interrupt, c.supports_set_model, c.supports_initialize,
                        c.supports_set_permission_mode, c.supports_resume_session, c.supports_developer_instructions,
                        c.supports_thinking_blocks, c.supports_subagents, c.supports_tasks_protocol,
                        c.supports_external_approval_hook, c.supports_protected_path_denials,
                        c.supports_raw_stream_log, c.supports_project_doc_injection, c.supports_sandbox_modes,
                        c.supports_approval_policy, c.supports_session_mode, c.supports_mcp_management,
                        c.supports_in_app_login, c.supports_audit_patch_role, c.supports_cost_reporting,
                        c.supports_usage_reporting, c.supports_image_input, c.supports_reject_with_feedback,
                        c.supports_cli_overlay};
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("agent_id");
  w.string(agent_id_code(c.agent_id));
  w.key("display_name");
  w.string(c.display_name);
  for (std::size_t i = 0; i < kCapabilityNames.size(); ++i) {
    w.key(kCapabilityNames[i]);
    w.boolean(flags[i]);
  }
  w.end_object();
  return out;
}

}  // namespace qz::agents
