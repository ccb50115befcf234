#pragma once
// AgentId: the agent kind of a session or job. Its JSON code ("claude_code",
// "codex", "opencode", "grok") and its debug name (`ClaudeCode`, ...) are two
// different texts; messages and logs show the debug name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/enum_codec.hpp"

namespace qz::agents {

enum class AgentId : std::uint8_t { kClaudeCode, kCodex, kOpenCode, kGrok };

// "claude_code", "codex", "opencode", "grok": the stored and wire form.
std::string_view agent_id_code(AgentId id);
// The agent whose code is exactly `code`.
std::optional<AgentId> parse_agent_id_code(std::string_view code);
// `ClaudeCode`, `Codex`, `OpenCode`, `Grok`.
std::string_view debug_name(AgentId id);

// The Codex-only commands refuse other sessions with
// "<command> is only valid on Codex sessions; session <id> is <agent>".
std::string codex_only_command_message(std::string_view command, std::string_view session_id, AgentId agent);
// "<agent> cannot host a RoraRazivo session — developer instructions are not supported".
std::string cannot_host_rorarazivo_message(AgentId agent);
// "<agent> adapter not registered".
std::string adapter_not_registered_message(AgentId agent);
// "Failed to deliver approval <approval> to <agent> session <id>: <error>".
std::string approval_delivery_failed_message(std::string_view approval, AgentId agent, std::string_view session_id,
                                             std::string_view error);

}  // namespace qz::agents

namespace qz::json {

// JSON form: the agent's code.
template <>
struct EnumTraits<agents::AgentId> {
  static constexpr auto names = std::to_array<EnumName<agents::AgentId>>({
      {agents::AgentId::kClaudeCode, "claude_code"},
      {agents::AgentId::kCodex, "codex"},
      {agents::AgentId::kOpenCode, "opencode"},
      {agents::AgentId::kGrok, "grok"},
  });
};

}  // namespace qz::json
