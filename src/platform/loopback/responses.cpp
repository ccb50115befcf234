// Building and writing responses.

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <array>
#include <tuple>

#include "platform/loopback/http_server.hpp"

namespace qz::loopback {

namespace {

// The status line and the fields as they go on the wire. Written by hand
// rather than through Beast's serializer: a response here is always one
// string body with a known length, and the serializer's buffer sequences
// were a sizeable share of the server's cost per call.
void serialize_head(const Response& response, std::string& head) {
  head.clear();
  head += response.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(response.result_int());
  head += ' ';
  const auto reason = response.reason();
  head += reason.empty() ? std::string_view(http::obsolete_reason(response.result())) : std::string_view(reason);
  head += "\r\n";
  for (const auto& field : response) {
    head += std::string_view(field.name_string());
    head += ": ";
    head += std::string_view(field.value());
    head += "\r\n";
  }
  head += "\r\n";
}

Response response_with_fields(unsigned http_version, http::status status, std::string_view content_type,
                              std::string body, const FieldAllocator<char>& fields) {
  Response response(std::piecewise_construct, std::forward_as_tuple(std::move(body)), std::forward_as_tuple(fields));
  response.result(status);
  response.version(http_version);
  response.set(http::field::content_type, content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  return response;
}

}  // namespace

Response make_response(const Request& request, http::status status, std::string_view content_type, std::string body) {
  return response_with_fields(request.version(), status, content_type, std::move(body), request.get_allocator());
}

Response make_response(unsigned http_version, http::status status, std::string_view content_type, std::string body) {
  return response_with_fields(http_version, status, content_type, std::move(body), FieldAllocator<char>());
}

Response text_response(const Request& request, http::status status, std::string_view text) {
  return make_response(request, status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

Response text_response(unsigned http_version, http::status status, std::string_view text) {
  return make_response(http_version, status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

asio::awaitable<bool> write_response(ServerConnection& connection, Response& response, bool keep_alive) {
  connection.stop_watching_for_hang_up();
  response.keep_alive(keep_alive && !connection.is_stopping());
  response.prepare_payload();
  std::string& head = connection.response_head();
  serialize_head(response, head);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(response.body())};
  // A response nearly always fits the socket's send buffer, so it is written
  // here, on the connection's non-blocking socket: an asynchronous write
  // completes through the event loop even when its first attempt wrote
  // everything, which costs the loop a round (and a poll of the reactor)
  // per call. Only what the peer cannot take yet waits, under a deadline.
  beast::error_code error;
  const std::size_t written = asio::write(connection.socket(), buffers, error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
    rest.consume(written);
    connection.set_deadline(connection.options().transfer_timeout);
    std::tie(error, std::ignore) = co_await asio::async_write(connection.socket(), rest, kUseTuple);
    connection.clear_deadline();
  }
  co_return !error;
}

}  // namespace qz::loopback
