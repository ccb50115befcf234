#pragma once
// What the server's own translation units share: its state and the
// per-connection coroutine.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/loopback/connection_slots.hpp"
#include "platform/loopback/http_server.hpp"

namespace qz::loopback {

struct ServerConnection::ServerState {
  ServerState(asio::io_context& io, ServerOptions server_options)
      : context(io),
        options(std::move(server_options)),
        acceptor(io),
        slots(options.max_connections, options.max_unauthenticated_connections) {}

  asio::io_context& context;
  ServerOptions options;
  asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string token;
  RequestHandler handler;
  bool stopped = false;
  // Loop thread only. A connection holds its place from the accept on,
  // before its coroutine first runs, so the cap holds under a burst.
  ConnectionSlots slots;
  std::unordered_map<std::uint64_t, ServerConnection*> connections;
};

// Serves requests on one connection until it ends.
asio::awaitable<void> serve_connection(std::unique_ptr<ServerConnection> connection);

}  // namespace qz::loopback
