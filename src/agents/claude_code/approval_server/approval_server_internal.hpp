#pragma once
// What the approval server's own translation units share. Includes Beast.

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <memory>
#include <optional>
#include <thread>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "platform/loopback/http_server.hpp"

namespace qz::approval_server {

struct ApprovalServer::Impl {
  ApprovalServerOptions options;
  shell::ApplicationHandle app;
  boost::asio::io_context context{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::unique_ptr<loopback::LoopbackServer> server;
  std::thread thread;
};

// The head check and request handler of the server.
loopback::HeadCheck approval_head_check();
loopback::RequestHandler approval_request_handler(ApprovalServer::Impl& impl);

// The preview callbacks: answer one request on a preview path.
boost::asio::awaitable<loopback::Response> preview_callback(ApprovalServer::Impl& impl, loopback::Request& request,
                                                            std::string_view path);
// The CORS preflight answer of a preview path.
loopback::Response preview_preflight(const loopback::Request& request);

}  // namespace qz::approval_server
