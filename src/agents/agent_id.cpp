/*
 * Maps an AgentId to its two texts, finds the AgentId for a code, and builds the messages that
 * name an agent. Both tables are indexed by the enum's numeric value, and the messages take the
 * agent's name from debug_name.
 */
#include "agents/agent_id.hpp"

#include <fmt/format.h>

#include <array>

namespace qz::agents {
namespace {

// The order must follow the AgentId enumerators: kOpenCode is 2, so index 2 holds "opencode".
// EnumTraits in the header repeats these codes, so both must change together.
constexpr std::array<std::string_view, 4> kAgentIdCodes = {"claude_code", "codex", "opencode", "grok"};
constexpr std::array<std::string_view, 4> kAgentIdDebugNames = {"ClaudeCode", "Codex", "OpenCode", "Grok"};

}  // namespace

// at() throws std::out_of_range for a value cast from outside 0..3.
std::string_view agent_id_code(AgentId id) { return kAgentIdCodes.at(static_cast<std::size_t>(id)); }

std::optional<AgentId> parse_agent_id_code(std::string_view code) {
  for (std::size_t i = 0; i < kAgentIdCodes.size(); ++i) {
    // The matching index is the enum value: "grok" at 3 gives kGrok, while "Grok" matches nothing.
    if (kAgentIdCodes[i] == code) return static_cast<AgentId>(i);
  }
  return std::nullopt;
}

std::string_view debug_name(AgentId id) { return kAgentIdDebugNames.at(static_cast<std::size_t>(id)); }

std::string codex_only_command_message(std::string_view command, std::string_view session_id, AgentId agent) {
  return fmt::format("{} is only valid on Codex sessions; session {} is {}", command, session_id, debug_name(agent));
}

std::string cannot_host_rorarazivo_message(AgentId agent) {
  return fmt::format("{} cannot host a RoraRazivo session — developer instructions are not supported",
                     debug_name(agent));
}

std::string adapter_not_registered_message(AgentId agent) {
  return fmt::format("{} adapter not registered", debug_name(agent));
}

std::string approval_delivery_failed_message(std::string_view approval, AgentId agent, std::string_view session_id,
                                             std::string_view error) {
  return fmt::format("Failed to deliver approval {} to {} session {}: {}", approval, debug_name(agent), session_id,
                     error);
}

}  // namespace qz::agents
