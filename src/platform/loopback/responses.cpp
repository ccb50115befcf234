// Building and writing responses: the one place that instantiates Beast's
// response writer.

#include <boost/beast/http/write.hpp>

#include "platform/loopback/http_server.hpp"

namespace qz::loopback {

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
  auto [error, written] = co_await http::async_write(connection.socket(), response, kUseTuple);
  (void)written;
  connection.clear_deadline();
  co_return !error;
}

}  // namespace qz::loopback
