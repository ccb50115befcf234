/*
 * Turns a started agent process into a session handle. The handshake comes first, its result is
 * then applied to the shared state, a model may be adopted from that state, and only then is the
 * session object assembled from the same connection, state and bridge. The monitor is launched by
 * a separate function that reads the same started-agent record.
 */
#include "agents/acp/acp_session_open.hpp"

#include "agents/acp/acp_agent_session.hpp"
#include "agents/acp/acp_handshake.hpp"
#include "agents/acp/acp_notification_pump.hpp"
#include "agents/acp/acp_start_state.hpp"
#include "agents/app_state.hpp"
#include "agents/reported_model.hpp"
#include "core/runtime/runtime.hpp"
#include "core/white_space.hpp"

namespace qz::agents::acp {

AcpNotificationSink make_acp_notification_sink(shell::ApplicationHandle app, boost::asio::any_io_executor executor,
                                               AgentId agent, std::string session_id, AcpSharedState state) {
  return make_acp_notification_pump(std::move(app), std::move(executor), agent, std::move(session_id),
                                    std::move(state));
}

void start_acp_process_monitor(const AcpStartedAgent& started) {
  const AgentId agent = started.definition->agent;
  // The values are positional and must follow the field order of AcpMonitorInputs; swapping
  // neighbouring strings would still compile. The session id is passed twice, the second time as
  // the log label. The run time counts from this call.
  auto inputs = std::make_shared<const AcpMonitorInputs>(AcpMonitorInputs{
      started.app, agent, started.session_id, started.session_id, std::string(started.definition->id),
      std::chrono::steady_clock::now(), started.monitored_child, started.process.registration, started.process.job,
      started.connection->stderr_tail(), started.connection->stdin_closer(), started.monitor_timings});
  // The detached coroutine shares ownership of the inputs, so the started-agent record need not
  // outlive this call.
  rt::spawn_detached(started.executor, run_acp_process_monitor(std::move(inputs)));
}

// Taking the record by value keeps it alive in the coroutine frame across the awaits.
boost::asio::awaitable<Result<AgentHandle, AgentError>> open_acp_session(AcpStartedAgent started) {
  const AgentId agent = started.definition->agent;
  AcpHandshakeRequest request;
  request.agent = agent;
  request.session_id = started.session_id;
  request.agent_binary = started.agent_binary;
  request.cwd = started.config.cwd();
  // A session that is not persisted or only responds is offered no internal servers; its list
  // stays empty.
  if (!started.no_persist && !started.config.response_only) {
    for (const auto& server : started.config.internal_mcp_servers) {
      request.internal_mcp_servers.push_back(AcpMcpServer{server.name, server.url});
    }
  }
  request.resume_token = started.config.resume_cli_session_id;
  if (started.definition->session_new_extra) request.instructions_meta_key = std::string(*started.definition->session_new_extra);
  request.instructions = started.instructions;
  request.managed = started.managed;
  request.planned_model = started.model;
  request.no_persist = started.no_persist;
  request.limit = started.handshake_limit;
  auto opened = co_await run_acp_handshake(started.app, started.connection, std::move(request));
  // A failed handshake leaves before the shared state is touched or a session object exists.
  if (!opened) co_return fail(std::move(opened).error());

  apply_acp_start_state(started.app, agent, started.session_id, *opened,
                        AcpPlannedModel{started.model, started.reasoning_effort}, started.state);
  // A session created without a model keeps the one the agent runs.
  if (!started.model || is_blank(*started.model)) {
    // The temporary lock is released at the end of this statement, so it is not held across the
    // await below; the model name is worked on as a copy.
    std::optional<std::string> serving = started.state->lock()->current_model;
    if (serving && !is_blank(*serving)) {
      // Captured by value because the work runs away from this coroutine's thread.
      auto adopt = [app = started.app, session_id = started.session_id, model = std::move(*serving)] {
        agents::adopt_reported_model(app.state().try_get<AppState>(), session_id, model);
      };
      (void)co_await rt::run_blocking(std::move(adopt));
    }
  }
  AcpAgentSessionParts parts;
  parts.app = started.app;
  parts.executor = started.executor;
  parts.agent = agent;
  parts.session_id = started.session_id;
  parts.connection = started.connection;
  parts.process = started.process;
  parts.state = started.state;
  parts.bridge = started.bridge;
  parts.process_record_text = started.process_record_text;
  parts.instructions_file = started.instructions_file;
  parts.isolation_root = started.isolation_root;
  AgentHandle session = std::make_unique<AcpAgentSession>(std::move(parts));
  co_return session;
}

}  // namespace qz::agents::acp
