#pragma once
// The limits and time-outs of a loopback server (see http_server.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::loopback {

struct ServerOptions {
  // 0 lets the system choose.
  std::uint16_t port = 0;
  // False for a server whose handler authenticates each request itself (a
  // token per client rather than one per server): the core then checks no
  // token, and a connection counts as proven only once the handler says so
  // (ServerConnection::mark_proven). A request head alone proves nothing:
  // any local process can send one.
  bool require_token = true;
  std::size_t max_body_bytes = std::size_t{1} << 20;
  std::size_t max_header_bytes = std::size_t{64} << 10;
  // From accepting a connection to the end of its first request's headers.
  // Until then the connection has shown no token, so it is kept short.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(2)};
  // Between requests on a kept-alive connection.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // For reading one request body and for writing one response.
  std::chrono::milliseconds transfer_timeout{std::chrono::seconds(60)};
  // Open connections, long-lived ones included.
  std::size_t max_connections = 256;
  // The part of `max_connections` that connections which have not yet shown
  // the token may hold; past it (or past the whole cap) the oldest of them is
  // dropped for the newcomer.
  std::size_t max_unauthenticated_connections = 64;
  // How long a connection without the token may send its request head before
  // it can be dropped for a newcomer; a newcomer waits in the listen queue
  // meanwhile (ConnectionSlots).
  std::chrono::milliseconds eviction_grace{100};
  // Whether GET requests may carry the token as "?token=" (a browser page
  // cannot set a header on its first load).
  bool accept_query_token = false;
  // Where the server's log lines go and how they start ("[shell] bridge").
  std::string log_target = "quillarbor_lib::loopback";
  std::string log_prefix = "[loopback]";
};

}  // namespace qz::loopback
