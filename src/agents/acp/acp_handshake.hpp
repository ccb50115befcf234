#pragma once
// The ACP handshake of a session start: `initialize` (id 0), the internal MCP
// servers the agent can take, `session/new` or `session/load` (the resume
// token), the strict checks of the answers, and the persistence of the ACP
// session id, which happens only after every check has passed.
//
// Each request is bounded by `limit` (15 s). A session request that the agent
// refuses with an error reply while the project-context server is offered is
// sent once more without it (a time-out, a closed transport or a cancel is not
// retried). On any failure nothing is persisted and the caller ends the
// agent's process tree (label "acp") before it returns the error.
// Log target quillarbor_lib::agents::acp.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_error.hpp"
#include "agents/agent_id.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

inline constexpr std::chrono::seconds kAcpHandshakeLimit{15};

struct AcpHandshakeRequest {
  AgentId agent = AgentId::kOpenCode;
  std::string session_id;
  // Only for the failure log.
  std::string agent_binary;
  std::string cwd;
  // Offered unless the start is no-persist or response-only (the caller
  // passes an empty list then).
  std::vector<AcpMcpServer> internal_mcp_servers;
  std::optional<std::string> resume_token;
  // `_meta` {key: instructions}: only with a key and non-blank instructions.
  std::optional<std::string> instructions_meta_key;
  std::optional<std::string> instructions;
  // A managed OpenCode session: attested after initialize and session/new.
  bool managed = false;
  std::optional<std::string> planned_model;
  bool no_persist = false;
  std::chrono::nanoseconds limit = kAcpHandshakeLimit;
};

struct AcpHandshakeOutcome {
  json::Value initialize_result;
  json::Value session_result;
  std::string acp_session_id;
  // "session/new" or "session/load".
  std::string method;
  // The internal server the session opened with (none when none was sent or
  // the request was retried without it).
  std::optional<AcpMcpServer> internal_mcp_server;
};

// The params of initialize, in key order.
[[nodiscard]] json::Value acp_initialize_params();

// {cwd, mcpServers[, _meta]} or {sessionId, cwd, mcpServers[, _meta]}.
[[nodiscard]] json::Value build_acp_session_params(const std::optional<std::string>& resume_token,
                                                   const std::string& cwd, json::Array mcp_servers,
                                                   const std::optional<std::string>& meta_key,
                                                   const std::optional<std::string>& instructions);

boost::asio::awaitable<Result<AcpHandshakeOutcome, AgentError>> run_acp_handshake(
    shell::ApplicationHandle app, std::shared_ptr<AcpConnection> connection, AcpHandshakeRequest request);

}  // namespace qz::agents::acp
