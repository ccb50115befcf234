// One connection of a loopback server: reading requests, the checks every
// request passes before its handler sees it, and reading its body.

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <optional>

#include "platform/loopback/http_server.hpp"
#include "platform/loopback/http_server_internal.hpp"

namespace qz::loopback {

namespace {

using tcp = asio::ip::tcp;

// Answers a request whose body was not read, then ends the connection: the
// unread body makes the stream unusable for another request.
asio::awaitable<void> refuse_request(ServerConnection& connection, Response response) {
  co_await write_response(connection, response, false);
  beast::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// A parse failure of the request itself (a bad header line, a chunk size
// that is no length), as opposed to a peer that went quiet or away.
bool is_malformed_request(const beast::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

// Every Transfer-Encoding field, joined as one list.
std::string joined_transfer_encoding(const Request& request) {
  std::string joined;
  for (auto [it, end] = request.equal_range(http::field::transfer_encoding); it != end; ++it) {
    if (!joined.empty()) joined += ", ";
    joined += std::string_view(it->value());
  }
  return joined;
}

// The response refusing a request, or nothing when it may go on: framing
// (400), Host (403), target (400), then the token (401).
std::optional<Response> check_request(const ServerConnection::ServerState& state, const Request& request,
                                      RequestTarget& target) {
  const unsigned version = request.version();
  if (request.count(http::field::host) > 1) {
    return text_response(version, http::status::bad_request, "More than one Host header");
  }
  if (request.count(http::field::transfer_encoding) > 0 &&
      !transfer_coding_ends_in_chunked(joined_transfer_encoding(request))) {
    return text_response(version, http::status::bad_request, "Unsupported Transfer-Encoding");
  }
  if (!is_allowed_host(request[http::field::host], state.port)) {
    return text_response(version, http::status::forbidden, "Forbidden host");
  }
  if (!parse_target_into(request.target(), target)) {
    return text_response(version, http::status::bad_request, "Malformed request target");
  }
  if (!state.options.require_token) return std::nullopt;
  std::optional<std::string_view> given_token = bearer_token(request[http::field::authorization]);
  if (!given_token && state.options.accept_query_token && request.method() == http::verb::get) {
    given_token = target.query_value("token");
  }
  if (!given_token || !tokens_equal(*given_token, state.token)) {
    auto response = text_response(version, http::status::unauthorized, "Missing or wrong access token");
    response.set(http::field::www_authenticate, "Bearer");
    return response;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<void> serve_connection(std::unique_ptr<ServerConnection> connection) {
  auto& state = connection->server();
  auto& socket = connection->socket();
  beast::flat_buffer buffer;
  RequestTarget target;
  bool first_request = true;

  while (!state.stopped) {
    http::request_parser<GrowingStringBody, FieldAllocator<char>> parser(
        std::piecewise_construct, std::make_tuple(), std::make_tuple(connection->field_allocator()));
    parser.header_limit(static_cast<std::uint32_t>(state.options.max_header_bytes));
    // With a head check the size is judged after it (below).
    const bool size_after_head = static_cast<bool>(state.head_check);
    if (size_after_head) {
      parser.body_limit(boost::none);
    } else {
      parser.body_limit(state.options.max_body_bytes);
    }
    connection->set_deadline(first_request ? state.options.header_timeout : state.options.idle_timeout);
    first_request = false;

    auto [header_error, header_bytes] = co_await http::async_read_header(socket, buffer, parser, kUseTuple);
    (void)header_bytes;
    if (header_error) {
      if (state.stopped) co_return;
      // Answer what can be answered; a peer that went quiet or away gets nothing.
      if (header_error == http::error::header_limit) {
        co_await refuse_request(*connection, text_response(11, http::status::request_header_fields_too_large,
                                                           "Request header too large"));
      } else if (header_error == http::error::body_limit) {
        co_await refuse_request(*connection,
                                text_response(11, http::status::payload_too_large, "Request body too large"));
      } else if (is_malformed_request(header_error)) {
        co_await refuse_request(*connection, text_response(11, http::status::bad_request, "Bad request"));
      }
      co_return;
    }

    Request& request = parser.get();
    if (auto refusal = check_request(state, request, target)) {
      co_await refuse_request(*connection, std::move(*refusal));
      co_return;
    }
    if (state.options.require_token) connection->mark_proven();
    if (size_after_head) {
      if (auto refusal = state.head_check(request, target)) {
        co_await refuse_request(*connection, std::move(*refusal));
        co_return;
      }
      if (auto length = parser.content_length(); length && *length > state.options.max_body_bytes) {
        co_await refuse_request(*connection, text_response(request, http::status::payload_too_large,
                                                           "Request body too large"));
        co_return;
      }
      parser.body_limit(state.options.max_body_bytes);
    }

    // A small body usually arrived with its header: take it from the buffer
    // here rather than through another read, which would complete at once but
    // cost a trip through the event loop.
    beast::error_code body_error;
    if (!parser.is_done() && buffer.size() > 0) {
      buffer.consume(parser.put(buffer.data(), body_error));
      if (body_error == http::error::need_more) body_error = {};
    }
    if (!body_error && !parser.is_done()) {
      if (beast::iequals(request[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        connection->set_deadline(state.options.transfer_timeout);
        if (auto [error, n] = co_await asio::async_write(socket, asio::buffer(kContinue), kUseTuple); error) {
          co_return;
        }
      }
      connection->set_deadline(state.options.transfer_timeout);
      auto [read_error, body_bytes] = co_await http::async_read(socket, buffer, parser, kUseTuple);
      (void)body_bytes;
      body_error = read_error;
    }
    if (body_error) {
      if (body_error == http::error::body_limit) {
        co_await refuse_request(*connection, text_response(request, http::status::payload_too_large,
                                                           "Request body too large"));
      } else if (body_error == boost::system::errc::not_enough_memory) {
        std::string().swap(request.body());  // give the partial body back before answering
        co_await refuse_request(*connection,
                                text_response(request, http::status::service_unavailable, "Out of memory"));
      } else if (is_malformed_request(body_error)) {
        co_await refuse_request(*connection, text_response(request, http::status::bad_request, "Bad request"));
      }
      co_return;
    }
    connection->clear_deadline();

    const bool keep_alive = request.keep_alive();
    const bool go_on = co_await state.handler(*connection, request, target);
    if (!go_on) co_return;
    if (!keep_alive) {
      beast::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace qz::loopback
