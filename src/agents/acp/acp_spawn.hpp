#pragma once
// start_acp_agent: the start of an OpenCode or Grok session.
//
// In order: the application state, the session's private-review and
// orchestration ownership, the ownership gates (a managed session may not
// resume and must run the verified OpenCode release), the start plan, the
// command line and environment, then the contained child: held at its start
// barrier in a session of its own, recorded (OpenCode or Grok ownership
// kind) and only then released ("resumed"). Then the wire log, the
// connection with its three pumps, the process monitor, the permission
// bridge in its slot, and the session side (handshake, state, session).
// Once the child exists every failure ends its tree, with the step's label,
// before the error is returned. Locks are taken one at a time.
// Log target quillarbor_lib::agents::acp.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "agents/acp/acp_agent_definition.hpp"
#include "agents/acp/acp_broker_callbacks.hpp"
#include "agents/agent_session.hpp"
#include "agents/agent_spawn_config.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

struct AcpStartOptions {
  // The PATH of the child; the augmented search path when absent.
  std::optional<std::string> path_value = std::nullopt;
  // The review turns; the application state's registry when empty.
  ReviewEventLookup review_lookup = {};
  std::chrono::seconds approval_timeout{300};
};

boost::asio::awaitable<Result<AgentHandle, AgentError>> start_acp_agent(shell::ApplicationHandle app,
                                                                        const AcpAgentDefinition& definition,
                                                                        std::string cli_path,
                                                                        std::optional<std::uint16_t> approval_port,
                                                                        AgentSpawnConfig config,
                                                                        AcpStartOptions options = {});

// The executable check before the spawn: a path of two or more components
// must name an existing file ("{id} acp: executable path does not exist or
// is not a file: {path}"); a bare name is left to the search.
[[nodiscard]] Result<void, AgentError> check_acp_executable(const AcpAgentDefinition& definition,
                                                            const std::string& program);

}  // namespace qz::agents::acp
