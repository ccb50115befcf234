#include "agents/claude_code/approval_server/approval_server.hpp"

#include <fmt/core.h>

#include "agents/claude_code/approval_server/approval_log.hpp"
#include "agents/claude_code/approval_server/approval_server_internal.hpp"
#include "platform/opener/system_opener.hpp"

namespace qz::approval_server {

loopback::ServerOptions default_approval_server_options() {
  loopback::ServerOptions options;
  options.max_body_bytes = kApprovalBodyLimit;
  options.require_token = false;
  // Every agent's every tool call may wait for the user on its own
  // connection: room for many parked hooks. A hook call's connection holds a
  // proven place once its session token checked; the rest (preview pages,
  // calls without a valid token) share the small token-less part.
  options.max_connections = 1024;
  options.log_target = std::string(kApprovalLogTarget);
  options.log_prefix = "[approval-server]";
  return options;
}

ApprovalServer::ApprovalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ApprovalServer> ApprovalServer::create(shell::ApplicationHandle app, ApprovalServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->app = app;
  complete_decision_services(impl->options.decision);
  if (!impl->options.opener) impl->options.opener = opener::make_system_opener();
  auto& preview = impl->options.preview;
  if (!preview.capture) {
    preview.capture = [](const shell::ApplicationHandle&) -> Result<std::string, std::string> {
      return fail(std::string("Preview window not open"));
    };
  }
  if (!preview.reset) preview.reset = [](const shell::ApplicationHandle&) {};
  if (!preview.close_window) {
    preview.close_window = [](const shell::ApplicationHandle& app) {
      if (auto window = app.get_window("preview")) window->set_visible(false);
    };
  }
  impl->options.decision.broker->install_app_handle(app);
  return std::unique_ptr<ApprovalServer>(new ApprovalServer(std::move(impl)));
}

Result<std::uint16_t, std::string> ApprovalServer::listen() {
  auto& impl = *impl_;
  auto listening = loopback::LoopbackServer::listen(impl.context, impl.options.server);
  if (!listening) return fail(fmt::format("Failed to bind approval server: {}", listening.error().display()));
  impl.server = std::move(*listening);
  QZ_LOG_INFO(kApprovalLogTarget, "[approval-server] Listening on 127.0.0.1:{}", impl.server->port());
  impl.server->serve(approval_request_handler(impl), approval_head_check());
  return impl.server->port();
}

void ApprovalServer::run() {
  auto& impl = *impl_;
  impl.work.emplace(impl.context.get_executor());
  impl.thread = std::thread([context = &impl.context] { context->run(); });
}

Result<std::unique_ptr<ApprovalServer>, std::string> ApprovalServer::start(shell::ApplicationHandle app,
                                                                           ApprovalServerOptions options) {
  auto server = create(std::move(app), std::move(options));
  QZ_TRY_VOID(server->listen());
  server->run();
  return server;
}

ApprovalServer::~ApprovalServer() {
  // Parked decisions would keep the loop busy for minutes: stop it outright;
  // the servers are stopped and the suspended requests destroyed with Impl.
  impl_->context.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t ApprovalServer::port() const { return impl_->server ? impl_->server->port() : 0; }

}  // namespace qz::approval_server
