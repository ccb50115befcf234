/*
 * Sends account requests to a session's Codex app-server and hands back the reply. Three commands
 * go through empty_params_request and differ only in the method name. codex_login builds its own
 * params, then looks in a successful reply for a page to open; is_openable_login_url judges that
 * URL on a lowercased copy, and the opener gets the original text, whose path and query may depend
 * on case.
 */
#include "commands/codex/codex_account_commands.hpp"

#include "commands/codex/codex_rpc_for_session.hpp"
#include "core/log/log.hpp"

namespace qz::commands {

namespace codex_account_commands_detail {

constexpr std::string_view kCodexCommandsTarget = "quillarbor_lib::commands::codex";

// Changes only A to Z and ignores the locale; other bytes, including those of UTF-8 sequences,
// stay as they are.
std::string ascii_lower_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The host of "scheme://host[:port]/...", brackets kept for IPv6.
std::string_view url_host(std::string_view rest) {
  // Without a path, query or fragment this is npos, and substr then keeps the whole text.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // User info ends at the last '@' and must not be taken for the host: "localhost@other:80" leaves
  // "other:80", and the port cut below gives "other".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 literal has colons of its own, so it ends at the bracket instead: "[::1]:8080" gives
  // "[::1]". Without a closing bracket the host is empty, which is_openable_login_url refuses
  // under either scheme.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string_view() : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// The family of account commands: one method, params {} (never null).
boost::asio::awaitable<Result<json::Value, std::string>> empty_params_request(agents::LiveAgents& live_agents,
                                                                            std::string session_id,
                                                                            std::string_view method_name) {
  std::string method(method_name);
  json::Value params = json::Object();
  co_return co_await codex_rpc_for_session(live_agents, std::move(session_id), std::move(method), std::move(params));
}

}  // namespace codex_account_commands_detail

bool is_openable_login_url(std::string_view url) {
  using namespace codex_account_commands_detail;
  for (const char c : url) {
    // Refuses control characters, spaces and DEL. Without the cast, bytes from 0x80 up would be
    // negative where char is signed and would be refused too.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  const std::string lower = ascii_lower_text(url);
  // 8 and 7 are the lengths of the two scheme prefixes. With https any non-empty host passes; with
  // http the host must equal one of three spellings, so "LOCALHOST:8080" passes as "localhost" but
  // "localhost.test" does not.
  if (lower.starts_with("https://")) return !url_host(std::string_view(lower).substr(8)).empty();
  if (!lower.starts_with("http://")) return false;
  const std::string_view host = url_host(std::string_view(lower).substr(7));
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

using codex_account_commands_detail::empty_params_request;

boost::asio::awaitable<Result<json::Value, std::string>> codex_account(agents::LiveAgents& live_agents,
                                                                     std::string session_id) {
  co_return co_await empty_params_request(live_agents, std::move(session_id), "account/read");
}

boost::asio::awaitable<Result<json::Value, std::string>> codex_logout(agents::LiveAgents& live_agents,
                                                                    std::string session_id) {
  co_return co_await empty_params_request(live_agents, std::move(session_id), "account/logout");
}

boost::asio::awaitable<Result<json::Value, std::string>> codex_reload_mcp(agents::LiveAgents& live_agents,
                                                                        std::string session_id) {
  co_return co_await empty_params_request(live_agents, std::move(session_id), "config/mcpServer/reload");
}

boost::asio::awaitable<Result<json::Value, std::string>> codex_login(agents::LiveAgents& live_agents,
                                                                   const CodexUrlOpener& opener,
                                                                   std::string session_id,
                                                                   std::optional<json::Value> login_type) {
  using namespace codex_account_commands_detail;
  json::Value params = login_type && !login_type->is_null() ? std::move(*login_type)
                                                             : json::Value(json::Object{{"type", "chatgpt"}});
  std::string method = "account/login/start";
  auto result = co_await codex_rpc_for_session(live_agents, std::move(session_id), std::move(method), std::move(params));
  if (!result) co_return result;
  // Points into result, which is not changed before it is returned, so the pointer stays valid for
  // the opener and the log.
  const std::string* url = nullptr;
  // authUrl takes precedence over verificationUrl. One that is present but not a string counts as
  // absent, and with neither nothing is opened or logged.
  if (const json::Value* auth = result->find("authUrl"); auth != nullptr && auth->is_string()) {
    url = auth->as_string();
  } else if (const json::Value* verification = result->find("verificationUrl");
             verification != nullptr && verification->is_string()) {
    url = verification->as_string();
  }
  if (url != nullptr) {
    if (is_openable_login_url(*url)) {
      opener(*url);
    } else {
      QZ_LOG_WARN(kCodexCommandsTarget, "[codex] login URL not opened (only https, or http to loopback): {}", *url);
    }
  }
  co_return result;
}

}  // namespace qz::commands
