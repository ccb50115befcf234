#pragma once
// The last part of an ACP session start, once the agent runs, its connection
// is up and the permission bridge sits in its slot: the process monitor, the
// notification channel, and the open (handshake, session state, the
// AcpAgentSession). The start (gates, plan, environment, contained spawn,
// bridge) builds an AcpStartedAgent and hands it here.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/acp/acp_agent_definition.hpp"
#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_permission_handler.hpp"
#include "agents/acp/acp_process_monitor.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/acp/acp_turns.hpp"
#include "agents/agent_session.hpp"
#include "agents/agent_spawn_config.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

struct AcpStartedAgent {
  shell::ApplicationHandle app;
  boost::asio::any_io_executor executor;
  const AcpAgentDefinition* definition = nullptr;
  std::string session_id;
  // cwd(), internal MCP servers, resume id, response-only.
  AgentSpawnConfig config;
  // Attest initialize and session/new (a managed OpenCode session).
  bool managed = false;
  // Neither offer internal MCP servers nor write the ACP session id to the row.
  bool no_persist = false;
  // The plan's model and effort.
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  // The joined instructions, sent under the definition's `_meta` key.
  std::optional<std::string> instructions;
  std::optional<std::filesystem::path> instructions_file;
  std::optional<std::filesystem::path> isolation_root;
  // For the handshake failure log.
  std::string agent_binary;
  std::string process_record_text;
  AcpProcessHandle process;
  // The monitor's own hold on `process.child` (child_exit_watch.hpp).
  MonitoredChildSlot monitored_child;
  std::shared_ptr<AcpConnection> connection;
  AcpSharedState state;
  std::shared_ptr<AcpPermissionHandler> bridge;
  AcpMonitorTimings monitor_timings{};
  std::chrono::nanoseconds handshake_limit{std::chrono::seconds(15)};
};

// The connection's notification callback: the session's notification channel
// (see acp_notification_pump.hpp).
[[nodiscard]] AcpNotificationSink make_acp_notification_sink(shell::ApplicationHandle app,
                                                             boost::asio::any_io_executor executor, AgentId agent,
                                                             std::string session_id, AcpSharedState state);

// Starts the process monitor on the executor; call it right after the
// connection started.
void start_acp_process_monitor(const AcpStartedAgent& started);

// Handshake, state after open and the session object. A failure is returned
// as it is: the caller ends the agent's tree (label "acp") before it passes
// the error on.
boost::asio::awaitable<Result<AgentHandle, AgentError>> open_acp_session(AcpStartedAgent started);

}  // namespace qz::agents::acp
