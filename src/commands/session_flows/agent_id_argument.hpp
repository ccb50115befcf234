#pragma once
// The optional `agentId` argument of create_session and
// create_rorarazivo_session.

#include <expected>
#include <optional>
#include <string>

#include "agents/agent_id.hpp"
#include "ipc/parameters.hpp"

namespace qz::commands {

// Missing or null reads as absent; otherwise one of the AgentId words
// ("claude_code", "codex", "opencode", "grok"), anything else failing with the
// decoder's message behind the argument and command names. A bytes payload
// fails with the bytes-payload text.
inline constexpr auto kAgentIdArgument = ipc::optional_arg<agents::AgentId>("agentId");

std::expected<std::optional<agents::AgentId>, std::string> read_optional_agent_id_argument(
    const ipc::ArgumentRequest& request);

}  // namespace qz::commands
