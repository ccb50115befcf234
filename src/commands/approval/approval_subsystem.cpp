// The tool-approval hook server's start-up task: the server is started once
// and lives until the application exits. Once its start has ended, bound or
// not, the broker says so, and the telemetry receiver's task (monitor), which
// waits for that, starts the receiver.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/app_state.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/approval_server/approval_log.hpp"
#include "agents/claude_code/approval_server/approval_server.hpp"
#include "agents/events/review_event_registry.hpp"
#include "ipc/subsystem.hpp"
#include "preview/preview_state.hpp"
#include "preview/preview_window.hpp"
#include "preview/screenshot.hpp"
#include "project_context/tools/approval_bridge_view.hpp"

namespace qz::subsystems {

namespace {

// The preview callbacks reach the open preview window through PreviewState.
approval_server::PreviewHooks preview_hooks(const shell::ApplicationHandle& app) {
  auto* preview = app.state().try_get<preview::PreviewState>();
  approval_server::PreviewHooks hooks;
  if (preview == nullptr) return hooks;
  hooks.accepts_token = [preview](std::string_view token) {
    return preview::is_preview_callback_token(*preview, token);
  };
  hooks.capture = [preview](const shell::ApplicationHandle&) { return preview::capture_preview_screenshot(*preview); };
  hooks.reset = [preview](const shell::ApplicationHandle&) { preview::reset_preview_polling(*preview); };
  hooks.close_window = [preview](const shell::ApplicationHandle& app) { preview::request_preview_close(app, *preview); };
  return hooks;
}

boost::asio::awaitable<void> start_approval_server(shell::ApplicationHandle app) {
  using approval_server::kSetupLogTarget;
  auto* broker = app.state().try_get<agents::ApprovalBroker>();
  auto* reviews = app.state().try_get<agents::ReviewEventRegistry>();
  if (broker == nullptr || reviews == nullptr) {
    QZ_LOG_ERROR(kSetupLogTarget, "[setup] Failed to start approval server: no application state");
    if (broker != nullptr) broker->settle_server_start();
    co_return;
  }
  approval_server::ApprovalServerOptions options;
  options.decision.broker = broker->shared_from_this();
  options.decision.review_lookup = [registry = reviews->shared_from_this()](const std::string& session) {
    return approval_server::find_review_event_binding(*registry, session);
  };
  // The application's own project-context tools are told from foreign ones
  // by the bridge that issued the session its capability.
  if (auto* state = app.state().try_get<agents::AppState>(); state != nullptr && state->context_bridge) {
    options.decision.bridge = [slot = state->context_bridge] { return project_context::open_approval_bridge_view(slot); };
  }
  options.preview = preview_hooks(app);
  auto server = approval_server::ApprovalServer::create(app, std::move(options));
  if (auto port = server->listen()) {
    broker->publish_approval_port(*port);
    QZ_LOG_INFO(kSetupLogTarget, "[setup] Approval server started on port {}", *port);
  } else {
    QZ_LOG_ERROR(kSetupLogTarget, "[setup] Failed to start approval server: {}", port.error());
  }
  server->run();
  broker->settle_server_start();
  // The server lives as long as this task: until the runtime ends.
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
  auto [ignored] = co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ignored;
}

}  // namespace

ipc::Subsystem approval_subsystem() {
  ipc::Subsystem subsystem{.name = "approval"};
  subsystem.setup = {ipc::start_task("start_approval_server", &start_approval_server)};
  return subsystem;
}

}  // namespace qz::subsystems
