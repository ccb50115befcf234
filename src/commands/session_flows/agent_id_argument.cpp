/*
 * Reads the optional agent id by running the shared kAgentIdArgument extractor over the request.
 */
#include "commands/session_flows/agent_id_argument.hpp"

namespace qz::commands {

std::expected<std::optional<agents::AgentId>, std::string> read_optional_agent_id_argument(
    const ipc::ArgumentRequest& request) {
  return kAgentIdArgument.extract(request);
}

}  // namespace qz::commands
