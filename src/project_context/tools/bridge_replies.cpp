#include "project_context/tools/bridge_replies.hpp"

#include <algorithm>
#include <utility>

namespace qz::project_context {
namespace {

namespace http = loopback::http;

void echo_mcp_session(const loopback::Request& request, loopback::Response& response) {
  const auto found = request.find("mcp-session-id");
  if (found != request.end()) response.set("mcp-session-id", found->value());
}

}  // namespace

std::string rpc_result_message(const json::Value& id, std::string_view result_json) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += json::to_string(id);
  out += R"(,"result":)";
  out += result_json;
  out += '}';
  return out;
}

std::string rpc_error_message(const json::Value& id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += json::to_string(id);
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  json::write_escaped_string(out, message);
  out += "}}";
  return out;
}

bool accepts_event_stream(std::string_view accept) {
  const bool visible = std::ranges::all_of(accept, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!visible) return false;
  std::string lowered(accept);
  std::ranges::transform(lowered, lowered.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return lowered.find("text/event-stream") != std::string::npos;
}

loopback::Response bridge_reply(const loopback::Request& request, http::status status, std::string message) {
  const auto accept = request.find(http::field::accept);
  const bool stream = accept != request.end() &&
                      accepts_event_stream(std::string_view(accept->value().data(), accept->value().size()));
  loopback::Response response =
      stream ? loopback::make_response(request, status, "text/event-stream",
                                       "event: message\ndata: " + message + "\n\n")
             : loopback::make_response(request, status, "application/json", std::move(message));
  echo_mcp_session(request, response);
  return response;
}

loopback::Response empty_bridge_reply(const loopback::Request& request) {
  loopback::Response response = loopback::make_response(request, http::status::no_content, "", "");
  response.erase(http::field::content_type);
  echo_mcp_session(request, response);
  return response;
}

}  // namespace qz::project_context
