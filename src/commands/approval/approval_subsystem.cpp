// The tool-approval hook server's start-up task: the server is started once
// and lives until the application exits. The telemetry receiver's task
// (monitor) follows it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/approval_server/approval_log.hpp"
#include "agents/claude_code/approval_server/approval_server.hpp"
#include "agents/claude_code/session/app_state.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

namespace {

boost::asio::awaitable<void> start_approval_server(shell::ApplicationHandle app) {
  using approval_server::kSetupLogTarget;
  auto* state = app.state().try_get<agents::AppState>();
  if (state == nullptr || !state->approval_broker) {
    QZ_LOG_ERROR(kSetupLogTarget, "[setup] Failed to start approval server: no application state");
    co_return;
  }
  approval_server::ApprovalServerOptions options;
  options.decision.broker = state->approval_broker;
  auto server = approval_server::ApprovalServer::create(app, std::move(options));
  if (auto port = server->listen()) {
    state->approval_broker->publish_approval_port(*port);
    QZ_LOG_INFO(kSetupLogTarget, "[setup] Approval server started on port {}", *port);
  } else {
    QZ_LOG_ERROR(kSetupLogTarget, "[setup] Failed to start approval server: {}", port.error());
  }
  server->run();
  // The server lives as long as this task: until the runtime ends.
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
  auto [ignored] = co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ignored;
}

}  // namespace

ipc::Subsystem approval_subsystem() {
  ipc::Subsystem subsystem{.name = "approval"};
  subsystem.setup = {ipc::start_task(40, "start_approval_server", &start_approval_server)};
  return subsystem;
}

}  // namespace qz::subsystems
