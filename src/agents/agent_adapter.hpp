#pragma once
// AgentAdapter: one agent kind's own behaviour before any session exists:
// finding its CLI, its version, the MCP servers its configuration holds, and
// the provider answers of the session interface. Adapters are immutable and
// shared; the process-wide registry holds exactly one per AgentId, in the
// order Claude Code, Codex, OpenCode, Grok, built on first use.
//
// Starting a session belongs to each family's own start (Claude Code
// process start, Codex app-server, ACP agents); a family whose start is not
// built yet refuses it.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_capabilities.hpp"
#include "agents/agent_session.hpp"
#include "agents/agent_spawn_config.hpp"
#include "agents/agent_error.hpp"
#include "agents/mcp/mcp_identity.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {

class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;

  [[nodiscard]] virtual AgentId agent_id() const = 0;
  [[nodiscard]] virtual const AgentCapabilities& capabilities() const = 0;
  // The CLI's path, or BinaryNotFound with the kind's install hint. Its
  // search runs on the blocking pool.
  virtual boost::asio::awaitable<Result<std::string, AgentError>> locate_cli() const = 0;
  // The look-up of a session creation, which starts the session soon after:
  // locate_cli, and for a kind whose start asks its CLI something that does
  // not depend on the workspace (Codex's sign-in), that question begun beside
  // the look-up, so that its answer is there when the start asks. Default:
  // locate_cli.
  virtual boost::asio::awaitable<Result<std::string, AgentError>> locate_cli_for_start() const;
  // Default: none.
  virtual boost::asio::awaitable<std::optional<std::string>> detect_version() const;
  // Starts the session's agent process from the CLI at `cli_path`; the
  // approval port is absent when the tool-approval server does not run.
  // Default: SpawnFailed "<agent> sessions cannot be started by this build".
  virtual boost::asio::awaitable<Result<AgentHandle, AgentError>> start_session(
      shell::ApplicationHandle app, std::string cli_path, std::optional<std::uint16_t> approval_port,
      AgentSpawnConfig config) const;
  // Never fails; unreadable configuration lists nothing.
  [[nodiscard]] virtual std::vector<AgentMcpServer> list_mcp_servers(std::string_view project_path) const = 0;
  // Arguments that switch off the kind's own servers whose identity is not
  // listed. Default: none.
  [[nodiscard]] virtual std::vector<std::string> mcp_exclusion_args(
      const std::optional<std::vector<std::string>>& identities) const;
  // Provider defaults: no resolved path; no configuration entries.
  virtual boost::asio::awaitable<std::optional<std::string>> resolved_executable_path() const;
  [[nodiscard]] virtual std::vector<std::string> list_configuration_entries(
      const std::optional<std::string>& project_path) const;
};

using AdapterHandle = std::shared_ptr<const AgentAdapter>;

// "claude_code", "codex", "opencode", "grok", in registry order.
[[nodiscard]] std::vector<AgentId> registered_agent_ids();
[[nodiscard]] std::vector<AdapterHandle> all_agent_adapters();
[[nodiscard]] AdapterHandle adapter_for(AgentId id);

}  // namespace qz::agents
