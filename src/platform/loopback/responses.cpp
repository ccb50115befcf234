// Building and writing responses.

#include <boost/asio/write.hpp>

#include <array>

#include "platform/loopback/http_server.hpp"

namespace qz::loopback {

namespace {

// The status line and the fields as they go on the wire. Written by hand
// rather than through Beast's serializer: a response here is always one
// string body with a known length, and the serializer's buffer sequences
// were a sizeable share of the server's cost per call.
std::string serialized_head(const Response& response) {
  std::string head;
  head.reserve(256);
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
  return head;
}

}  // namespace

Response make_response(unsigned http_version, http::status status, std::string_view content_type, std::string body) {
  Response response(status, http_version);
  response.set(http::field::content_type, content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.body() = std::move(body);
  return response;
}

Response text_response(unsigned http_version, http::status status, std::string_view text) {
  return make_response(http_version, status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

asio::awaitable<bool> write_response(ServerConnection& connection, Response& response, bool keep_alive) {
  connection.stop_watching_for_hang_up();
  response.keep_alive(keep_alive && !connection.is_stopping());
  response.prepare_payload();
  connection.set_deadline(connection.options().transfer_timeout);
  const std::string head = serialized_head(response);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(response.body())};
  auto [error, written] = co_await asio::async_write(connection.socket(), buffers, kUseTuple);
  (void)written;
  connection.clear_deadline();
  co_return !error;
}

}  // namespace qz::loopback
