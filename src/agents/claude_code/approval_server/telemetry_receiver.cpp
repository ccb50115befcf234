// The telemetry receiver's routes in their least form until the monitor's
// trace intake exists: its health answer and CORS preflight as specified,
// and trace exports refused.

#include <boost/beast/http/field.hpp>

#include "agents/claude_code/approval_server/approval_server_internal.hpp"

namespace qz::approval_server {

namespace {

namespace http = loopback::http;

loopback::Response telemetry_answer(unsigned version, http::status status, std::string_view text) {
  auto response = text.empty() ? loopback::make_response(version, status, "text/plain; charset=utf-8", "")
                               : loopback::make_response(version, status, "text/plain; charset=utf-8", std::string(text));
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::access_control_allow_headers, "content-type, content-encoding, authorization");
  response.set(http::field::access_control_allow_methods, "POST, OPTIONS, GET");
  return response;
}

}  // namespace

loopback::HeadCheck telemetry_head_check() {
  return [](const loopback::Request& request, const loopback::RequestTarget& target) -> std::optional<loopback::Response> {
    const auto method = request.method();
    if (target.path == "/health") {
      if (method == http::verb::get) return std::nullopt;
    } else if (target.path == "/v1/traces") {
      if (method == http::verb::post || method == http::verb::options) return std::nullopt;
    } else {
      return loopback::text_response(request.version(), http::status::not_found, "Not Found");
    }
    return loopback::text_response(request.version(), http::status::method_not_allowed, "Method Not Allowed");
  };
}

loopback::RequestHandler telemetry_request_handler() {
  return [](loopback::ServerConnection& connection, loopback::Request& request,
            const loopback::RequestTarget& target) -> boost::asio::awaitable<bool> {
    const unsigned version = request.version();
    loopback::Response response =
        target.path == "/health" ? telemetry_answer(version, http::status::ok, "Quillarbor OTLP receiver")
        : request.method() == http::verb::options
            ? telemetry_answer(version, http::status::no_content, "")
            : telemetry_answer(version, http::status::bad_request, "Trace intake is not available yet");
    co_return co_await loopback::write_response(connection, response, request.keep_alive());
  };
}

}  // namespace qz::approval_server
