#pragma once
// The checks inside an ACP agent's handshake: the attestation of a managed
// OpenCode agent, the session ids that cross the protocol, the error a failed
// session request becomes, and the internal MCP servers an agent can take.
// Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/acp/acp_request_error.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents::acp {

inline constexpr std::string_view kManagedOpenCodeMode = "quillarbor-managed";

// `protocolVersion` must be the integer 1 and `agentCapabilities` an object;
// the failure text otherwise.
[[nodiscard]] std::optional<std::string> attest_managed_initialize(const json::Value& initialize_result);

// The "mode" configuration option must be active and advertised as
// "quillarbor-managed"; with a planned model the "model" option must serve
// exactly it. The failure text otherwise.
[[nodiscard]] std::optional<std::string> attest_managed_session_new(const json::Value& session_result,
                                                                    const std::optional<std::string>& planned_model);

// Valid: not empty, equal to its own trim, no control character (below
// U+0020, U+007F to U+009F). Else ProtocolError "{label} carried an invalid
// ACP session id".
[[nodiscard]] Result<std::string, AgentError> check_acp_session_id(std::string_view id, std::string_view label);

// AuthRequired with the sign-in hint when the error's text mentions "auth"
// (any case), else ProtocolError "{method} failed: {error}".
[[nodiscard]] AgentError classify_session_request_error(std::string_view method, const AcpRequestError& error);

// The `mcpServers` array: the servers' http records in order, or empty (with
// a warning naming their number) when `mcpCapabilities.http` is exactly false.
[[nodiscard]] json::Array filter_mcp_servers_for_agent(const std::vector<AcpMcpServer>& servers,
                                                       const json::Value& agent_capabilities);

}  // namespace qz::agents::acp
