#include "project_context/tools/context_bridge_server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "core/log/log.hpp"
#include "platform/loopback/http_server.hpp"
#include "project_context/tools/bridge_replies.hpp"

namespace qz::project_context {
namespace {

namespace http = loopback::http;

constexpr std::string_view kRoutePrefix = "/pc-mcp/";

bool is_bridge_route(std::string_view path) {
  if (!path.starts_with(kRoutePrefix)) return false;
  // One path segment at most: a capability never holds "/".
  return path.substr(kRoutePrefix.size()).find('/') == std::string_view::npos;
}

std::optional<loopback::Response> check_head(const loopback::Request& request, const loopback::RequestTarget& target) {
  if (!is_bridge_route(target.path)) {
    return loopback::text_response(request, http::status::not_found, "Not Found");
  }
  if (request.method() == http::verb::get) {
    return bridge_reply(request, http::status::method_not_allowed,
                        rpc_error_message(nullptr, -32600, "this endpoint accepts POST only"));
  }
  if (request.method() != http::verb::post) {
    return loopback::text_response(request, http::status::method_not_allowed, "Method Not Allowed");
  }
  if (target.path == kRoutePrefix) {
    return bridge_reply(request, http::status::unauthorized, rpc_error_message(nullptr, -32001, "unauthorized"));
  }
  return std::nullopt;
}

}  // namespace

struct ContextBridgeServer::Impl {
  Options options;
  boost::asio::io_context context{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::unique_ptr<loopback::LoopbackServer> server;
  std::atomic<bool> listening{true};
  std::thread thread;
};

namespace {

loopback::RequestHandler request_handler(const ContextBridgeServer::Options& options) {
  return [&options](loopback::ServerConnection& connection, loopback::Request& request,
                    const loopback::RequestTarget& target) -> boost::asio::awaitable<bool> {
    std::string capability(std::string_view(target.path).substr(kRoutePrefix.size()));
    std::string body = std::move(request.body());
    BridgeAnswer answer = co_await answer_bridge_request(*options.capabilities, std::move(capability),
                                                         std::move(body), options.call_tool);
    if (answer.authorised) connection.mark_proven();
    loopback::Response response =
        answer.message ? bridge_reply(request, static_cast<http::status>(answer.status), std::move(*answer.message))
                       : empty_bridge_reply(request);
    co_return co_await loopback::write_response(connection, response, request.keep_alive());
  };
}

}  // namespace

ContextBridgeServer::ContextBridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<ContextBridgeServer>, IoError> ContextBridgeServer::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (!impl->options.capabilities) impl->options.capabilities = std::make_shared<ToolCapabilities>();
  loopback::ServerOptions server;
  server.port = impl->options.port;
  server.require_token = false;
  server.max_body_bytes = kBridgeRouterBodyLimit;
  server.log_target = std::string(kBridgeLogTarget);
  server.log_prefix = "[project-context]";
  QZ_TRY(auto listening, loopback::LoopbackServer::listen(impl->context, server));
  impl->server = std::move(listening);
  impl->server->serve(request_handler(impl->options), &check_head);
  impl->work.emplace(impl->context.get_executor());
  impl->thread = std::thread([impl = impl.get()] {
    try {
      impl->context.run();
    } catch (const std::exception& error) {
      impl->listening = false;
      QZ_LOG_WARN(kBridgeLogTarget, "[project-context] internal MCP listener stopped: {}", error.what());
    } catch (...) {
      impl->listening = false;
      QZ_LOG_WARN(kBridgeLogTarget, "[project-context] internal MCP listener stopped: unknown error");
    }
  });
  QZ_LOG_INFO(kBridgeLogTarget, "[project-context] internal MCP listener on 127.0.0.1:{}", impl->server->port());
  return std::unique_ptr<ContextBridgeServer>(new ContextBridgeServer(std::move(impl)));
}

ContextBridgeServer::~ContextBridgeServer() {
  // The server stops on its own thread, which then runs out of work.
  boost::asio::post(impl_->context, [impl = impl_.get()] {
    impl->server->stop();
    impl->work.reset();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

std::uint16_t ContextBridgeServer::port() const { return impl_->server->port(); }

bool ContextBridgeServer::is_listening() const { return impl_->listening.load(); }

boost::asio::any_io_executor ContextBridgeServer::executor() const { return impl_->context.get_executor(); }

std::string ContextBridgeServer::capability_url(std::string_view capability) const {
  return fmt::format("http://127.0.0.1:{}{}{}", port(), kRoutePrefix, capability);
}

}  // namespace qz::project_context
