#pragma once
// The Codex configuration commands: codex_read_config ("config/read"),
// codex_write_config_value ("config/value/write"), codex_list_mcp_status
// (every page of "mcpServerStatus/list") through the session's app-server,
// and codex_open_config_toml, which needs no session: it creates
// <codex home>/config.toml with a one-line header when it is missing and
// opens it in the user's editor.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents {
class LiveAgents;
}

namespace qz::commands {

// The 22 bytes a new config.toml holds.
inline constexpr std::string_view kCodexConfigHeader = "# Codex configuration\n";

// Opens a file with its default program; the error text on failure.
using CodexPathOpener = std::function<Result<void, std::string>(const std::filesystem::path& path)>;

boost::asio::awaitable<Result<json::Value, std::string>> codex_read_config(agents::LiveAgents& live_agents,
                                                                         std::string session_id,
                                                                         bool include_layers);
// `expected_version` is sent only when given and not empty.
boost::asio::awaitable<Result<json::Value, std::string>> codex_write_config_value(
    agents::LiveAgents& live_agents, std::string session_id, std::string key_path, json::Value value,
    std::string merge_strategy, std::optional<std::string> expected_version);
// {"data": every page's entries in page order}. Paging stops at an absent,
// null or empty cursor, at a cursor already followed, or after 100 pages.
boost::asio::awaitable<Result<json::Value, std::string>> codex_list_mcp_status(agents::LiveAgents& live_agents,
                                                                             std::string session_id);

// "Failed to create {path}: {error}", "Failed to open config.toml: {error}".
[[nodiscard]] Result<json::Value, std::string> codex_open_config_toml(const std::optional<std::filesystem::path>& codex_home,
                                                                      const CodexPathOpener& opener);

}  // namespace qz::commands
