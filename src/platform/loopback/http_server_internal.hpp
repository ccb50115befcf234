#pragma once
// What the server's own translation units share: its state and the
// per-connection coroutine.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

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
        slots(options.max_connections, options.max_unauthenticated_connections, options.eviction_grace) {}

  // A place was freed or a connection proved the token: an accept loop that
  // waits for a grace to end may take its newcomer now.
  void room_changed() {
    if (room_wait != nullptr) room_wait->cancel();
  }

  asio::io_context& context;
  ServerOptions options;
  asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string token;
  RequestHandler handler;
  HeadCheck head_check;
  bool stopped = false;
  // Loop thread only. A connection holds its place from the accept on,
  // before its coroutine first runs, so the cap holds under a burst.
  ConnectionSlots slots;
  std::unordered_map<std::uint64_t, ServerConnection*> connections;
  // Enforces the connections' deadlines: armed for the earliest one only
  // when a new deadline comes before the armed time, so requests that push
  // their deadlines later never touch it.
  asio::steady_timer deadline_timer{context};
  std::chrono::steady_clock::time_point deadline_timer_at = std::chrono::steady_clock::time_point::max();
  // The accept loop's wait while the oldest token-less connection is in its grace.
  asio::steady_timer* room_wait = nullptr;
};

// Makes sure the deadline timer fires no later than `at`.
void arm_deadline_timer(const std::shared_ptr<ServerConnection::ServerState>& state,
                        std::chrono::steady_clock::time_point at);

// Serves requests on one connection until it ends.
asio::awaitable<void> serve_connection(std::unique_ptr<ServerConnection> connection);

}  // namespace qz::loopback
