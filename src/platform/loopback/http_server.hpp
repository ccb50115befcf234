#pragma once
// LoopbackServer: the shared core of the core's loopback HTTP servers (the
// shell bridge today). It owns what every such server must get right, so that
// each one only routes authenticated requests:
//   - listening on 127.0.0.1 only, on a given or system-chosen port;
//   - a fresh per-run access token ("Authorization: Bearer <token>", or
//     "?token=" on GET when the options allow it): 401 without it;
//   - a Host of 127.0.0.1:<port> or localhost:<port>, exactly one: 403 for
//     another, 400 for a second one;
//   - framing: a Transfer-Encoding whose last coding is not chunked is 400,
//     and so is a chunked body that cannot be read (a size that is no length);
//   - limits and time-outs (ServerOptions): header and body sizes (431, 413),
//     a short header deadline for connections that have shown no token, and a
//     connection cap in which such connections give way oldest first once
//     they had a short grace (ConnectionSlots); when every place proved the
//     token, 503. A server whose handler checks per-request credentials
//     instead proves its connections itself (ServerConnection::mark_proven);
//   - a handler's long wait gives its place up when the peer hangs up
//     (ServerConnection::release_place_on_hang_up);
//   - bodies grown as their bytes arrive; running out of memory ends that
//     request (503 or a closed connection), never the process.
//
// Everything runs on the one thread that runs the io_context given to
// listen(): the accept loop, every connection's coroutine and the handler.
// Uses Beast: include only from the servers' own translation units.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/loopback/field_arena.hpp"
#include "platform/loopback/growing_body.hpp"
#include "platform/loopback/request_checks.hpp"
#include "platform/loopback/server_options.hpp"

namespace qz::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Fields = http::basic_fields<FieldAllocator<char>>;
using Request = http::request<GrowingStringBody, Fields>;
using Response = http::response<http::string_body, Fields>;

inline constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// One accepted connection, as a request handler sees it. Owned by its
// connection's coroutine; loop thread only.
class ServerConnection {
 public:
  struct ServerState;
  ServerConnection(std::shared_ptr<ServerState> server, std::uint64_t id, asio::ip::tcp::socket socket);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  [[nodiscard]] asio::ip::tcp::socket& socket() { return socket_; }
  // Reads and writes on the socket must end within `timeout` from now: when
  // the deadline passes first, the server closes the connection. A deadline
  // is a plain store; one server timer, armed for the earliest deadline,
  // enforces them all, so a request costs no timer system call.
  void set_deadline(std::chrono::steady_clock::duration timeout);
  // No deadline (the handler is working, or waits on its own terms).
  void clear_deadline() { deadline_ = std::chrono::steady_clock::time_point::max(); }
  [[nodiscard]] std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  [[nodiscard]] std::uint64_t id() const { return id_; }
  [[nodiscard]] const ServerOptions& options() const;
  [[nodiscard]] asio::io_context& context();
  // True once the server is stopping: answer at once, keep nothing alive.
  [[nodiscard]] bool is_stopping() const;
  // While the handler waits on `timer` (an answer, events), stop() cancels
  // it so the wait ends; null when the wait is over.
  void park_on(asio::steady_timer* timer) { parked_on_ = timer; }
  // Closes the socket and ends any parked wait (stop, eviction).
  void close();
  // The header fields of the connection's requests, and of the responses
  // made for them, live here (see make_response).
  [[nodiscard]] FieldAllocator<char> field_allocator() { return FieldAllocator<char>(&fields_); }
  // The status line and fields of a response, as written; kept so that a
  // kept-alive connection writes each one into the same memory.
  [[nodiscard]] std::string& response_head() { return response_head_; }

  // For a server without a server-wide token (ServerOptions::require_token
  // false): the handler checked the request's own credentials, so the
  // connection now holds a proven place and never gives way to a newcomer.
  // Until then it holds one of the few token-less places.
  void mark_proven();

  // For a handler about to wait long on its own terms (a person's answer):
  // if the peer hangs up meanwhile, the connection closes and gives up its
  // place at once rather than when the wait ends. The wait goes on; what it
  // writes then goes nowhere. Bytes from the peer end the watch unread (a
  // pipelined request), as does writing the response (write_response) or
  // stop_watching_for_hang_up(). Loop thread only, like the rest.
  void release_place_on_hang_up();
  void stop_watching_for_hang_up();

 private:
  friend asio::awaitable<void> serve_connection(std::unique_ptr<ServerConnection> connection);
  [[nodiscard]] ServerState& server() { return *server_; }
  void watch_for_hang_up();
  void give_up_place();

  std::shared_ptr<ServerState> server_;
  std::uint64_t id_;
  FieldArena fields_;
  std::string response_head_;
  asio::ip::tcp::socket socket_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  asio::steady_timer* parked_on_ = nullptr;
  bool watching_for_hang_up_ = false;
};

// Answers one authenticated request whose body has been read. Returns whether
// the connection may serve another request (the request's keep-alive decides
// too); false ends it, as after taking the stream over for an event stream.
using RequestHandler = std::function<asio::awaitable<bool>(ServerConnection&, Request&, const RequestTarget&)>;

// Looks at a request before its body is read (routes, methods, content
// type): a response refuses it, and the connection then ends since the body
// stays unread. With a head check in place, the body size limit is applied
// after it, so a refusal of the request's kind wins over its size.
using HeadCheck = std::function<std::optional<Response>(const Request&, const RequestTarget&)>;

class LoopbackServer {
 public:
  // Binds 127.0.0.1:<options.port> and creates the token; accepts nothing
  // until serve(). Fails with "cannot listen on 127.0.0.1:<port>: <reason>".
  static Result<std::unique_ptr<LoopbackServer>, IoError> listen(asio::io_context& context, ServerOptions options);

  // Stops: see stop().
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Starts accepting; every authenticated request goes to `handler`. Call on
  // the loop thread or while the loop is not running; once.
  void serve(RequestHandler handler, HeadCheck head_check = {});
  // Stops listening and closes every connection (their coroutines end on the
  // next turns of the loop). Same threading rule as serve(). Idempotent.
  void stop();

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::string& token() const;
  // "http://127.0.0.1:<port>/"
  [[nodiscard]] std::string url() const;

 private:
  explicit LoopbackServer(std::shared_ptr<ServerConnection::ServerState> state);
  std::shared_ptr<ServerConnection::ServerState> state_;
};

// A response with the headers every loopback answer carries: no caching, no
// content sniffing, no referrer (page URLs may hold the token). Made for a
// request, its fields share the request's memory on the connection and the
// response must be written before the handler returns; made for a version
// alone, it may live anywhere.
Response make_response(const Request& request, http::status status, std::string_view content_type, std::string body);
Response make_response(unsigned http_version, http::status status, std::string_view content_type, std::string body);
// A plain-text response: `text` and a line break.
Response text_response(const Request& request, http::status status, std::string_view text);
Response text_response(unsigned http_version, http::status status, std::string_view text);

// Writes `response`, kept alive only if asked and the server is not
// stopping, within the transfer time-out. False when the peer is gone.
// (One instantiation of Beast's writer for every server: it is most of the
// compile cost of a file that uses it.)
asio::awaitable<bool> write_response(ServerConnection& connection, Response& response, bool keep_alive);

}  // namespace qz::loopback
