// Which request goes where: IPC calls, the event stream, the window list and
// the embedded interface assets.

#include <algorithm>

#include "core/json/writer.hpp"
#include "platform/shell/asset_bundle.hpp"
#include "platform/shell/bridge/bridge_internal.hpp"
#include "platform/shell/window.hpp"

namespace qz::shell::bridge_detail {

namespace {

json::Value bridge_windows_json(const ApplicationHandle& app) {
  json::Array windows;
  for (const auto& window : app.windows()) {
    const auto bounds = window->bounds();
    windows.emplace_back(json::Object{
        {"label", json::Value(window->label())},
        {"title", json::Value(window->title())},
        {"visible", json::Value(window->is_visible())},
        {"focused", json::Value(window->is_focused())},
        {"maximized", json::Value(window->is_maximized())},
        {"nativeChrome", json::Value(window->has_native_chrome())},
        {"attention", json::Value(window->wants_attention())},
        {"bounds", json::Value(json::Object{{"x", json::Value(bounds.x)},
                                            {"y", json::Value(bounds.y)},
                                            {"width", json::Value(bounds.width)},
                                            {"height", json::Value(bounds.height)}})},
    });
  }
  return json::Value(std::move(windows));
}

// The assets are a few small files; a copy per request keeps one response
// type (and one instantiation of the writer) for the whole server.
loopback::Response asset_response(const loopback::Request& request, const Asset& asset) {
  auto response = loopback::make_response(
      request, http::status::ok, asset.content_type,
      std::string(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()));
  response.set(http::field::cache_control, "no-cache");
  return response;
}

// A call answered while the application is still being built.
bool is_startup_call(const BridgeState& state, const loopback::Request& request, std::string_view command) {
  return request.method() == http::verb::post &&
         std::ranges::find(state.early.commands, command) != state.early.commands.end();
}

}  // namespace

asio::awaitable<bool> wait_for_startup(std::shared_ptr<BridgeState> state, loopback::ServerConnection& connection) {
  const auto usable = [&] { return !state->stopped && !connection.is_stopping() && connection.socket().is_open(); };
  // The timer is shared by every waiting request: a wake-up meant for
  // another (its connection closed) sends this one back to waiting.
  while (state->starting && usable()) {
    connection.park_on(&state->startup_wait);
    auto [ignored] = co_await state->startup_wait.async_wait(loopback::kUseTuple);
    (void)ignored;
    connection.park_on(nullptr);
  }
  co_return usable();
}

loopback::Response bridge_json_response(const loopback::Request& request, http::status status,
                                        const json::Value& value) {
  return loopback::make_response(request, status, "application/json", json::to_string(value));
}

asio::awaitable<bool> route_bridge_request(std::shared_ptr<BridgeState> state, loopback::ServerConnection& connection,
                                           loopback::Request& request, const loopback::RequestTarget& target) {
  const bool keep_alive = request.keep_alive();
  const bool is_get = request.method() == http::verb::get;
  constexpr std::string_view kIpcPrefix = "/ipc/";
  const bool is_ipc = target.path.starts_with(kIpcPrefix);
  if (state->starting && !(is_ipc && is_startup_call(*state, request, target.path.substr(kIpcPrefix.size())))) {
    if (!co_await wait_for_startup(state, connection)) co_return false;
  }
  loopback::Response response;
  if (request.method() == http::verb::post && is_ipc) {
    auto call = start_bridge_call(*state, request, std::string_view(target.path).substr(kIpcPrefix.size()));
    response = call.answered ? std::move(*call.answered)
                             : co_await await_bridge_answer(state, connection, request, std::move(call.pending));
  } else if (is_get && target.path == "/events") {
    auto window = target.query_value("window");
    co_await serve_bridge_events(state, connection, std::string(window ? *window : "main"));
    co_return false;
  } else if (is_get && target.path == "/windows") {
    response = bridge_json_response(request, http::status::ok, bridge_windows_json(state->app));
  } else if (is_ipc) {
    // Only POST calls a command: any other method is told so, not that the
    // command does not exist.
    response = loopback::text_response(request, http::status::method_not_allowed, "Method not allowed");
    response.set(http::field::allow, "POST");
  } else if (is_get) {
    if (const Asset* asset = find_asset(target.path)) {
      response = asset_response(request, *asset);
    } else {
      response = loopback::text_response(request, http::status::not_found, "Not found");
    }
  } else if (request.method() == http::verb::post) {
    response = loopback::text_response(request, http::status::not_found, "Not found");
  } else {
    response = loopback::text_response(request, http::status::method_not_allowed, "Method not allowed");
    response.set(http::field::allow, "GET, POST");
  }
  co_return co_await loopback::write_response(connection, response, keep_alive);
}

}  // namespace qz::shell::bridge_detail
