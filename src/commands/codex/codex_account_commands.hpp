#pragma once
// The Codex account commands, each one request on the session's app-server:
// codex_account ("account/read"), codex_logout ("account/logout"),
// codex_reload_mcp ("config/mcpServer/reload"), all with params {}, and
// codex_login ("account/login/start"), which then opens the sign-in page.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents {
class LiveAgents;
}

namespace qz::commands {

// Hands a URL to the desktop; failures are the opener's business.
using CodexUrlOpener = std::function<void(std::string_view url)>;

// Only https URLs, or http ones to a loopback host, are opened: the URL
// comes from the app-server, and anything else is logged and left alone.
[[nodiscard]] bool is_openable_login_url(std::string_view url);

boost::asio::awaitable<Result<json::Value, std::string>> codex_account(agents::LiveAgents& live_agents,
                                                                     std::string session_id);
boost::asio::awaitable<Result<json::Value, std::string>> codex_logout(agents::LiveAgents& live_agents,
                                                                    std::string session_id);
boost::asio::awaitable<Result<json::Value, std::string>> codex_reload_mcp(agents::LiveAgents& live_agents,
                                                                        std::string session_id);
// `login_type` absent or null sends {"type":"chatgpt"}; anything else is
// sent verbatim. The result comes back unchanged, whether or not a URL opened.
boost::asio::awaitable<Result<json::Value, std::string>> codex_login(agents::LiveAgents& live_agents,
                                                                   const CodexUrlOpener& opener,
                                                                   std::string session_id,
                                                                   std::optional<json::Value> login_type);

}  // namespace qz::commands
