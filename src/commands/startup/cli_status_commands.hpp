#pragma once
// The agent CLI start-up checks and the Claude CLI override, asynchronous IPC
// commands on the runtime:
//   check_claude_status        find the Claude Code CLI (override first), judge
//                              its version, handshake, sign-in; never rejects
//   check_claude_auth_status   only the sign-in probe
//   check_codex_status         find the Codex CLI and probe its sign-in
//   set_claude_binary_override validate a path, run the same checks, save it
// They leave the resolved CLI path and the newest-release lookup in AppState.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "agents/claude_code/cli_detection.hpp"
#include "agents/claude_code/cli_status.hpp"
#include "agents/codex/codex_cli.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}
namespace qz::platform {
struct AppPaths;
}

namespace qz::commands {

// What the commands read besides AppState: the CLI environment and the data
// directory holding settings.json (none: no settings).
struct CliCheckContext {
  agents::claude_code::CliEnvironment env;
  std::optional<std::filesystem::path> data_dir;
};
[[nodiscard]] CliCheckContext default_cli_check_context(const platform::AppPaths& paths);

boost::asio::awaitable<agents::claude_code::ClaudeCliStatus> check_claude_status_in(agents::AppState& state,
                                                                                   CliCheckContext context);
boost::asio::awaitable<Result<bool, std::string>> check_claude_auth_status_in(agents::AppState& state,
                                                                              CliCheckContext context);
boost::asio::awaitable<agents::codex::CodexCliInfo> check_codex_status_in(CliCheckContext context);
boost::asio::awaitable<Result<agents::claude_code::ClaudeCliStatus, std::string>> set_claude_binary_override_in(
    agents::AppState& state, std::string path, CliCheckContext context);

// The commands, with the default context.
boost::asio::awaitable<agents::claude_code::ClaudeCliStatus> check_claude_status(agents::AppState& state,
                                                                                const platform::AppPaths& paths);
boost::asio::awaitable<Result<bool, std::string>> check_claude_auth_status(agents::AppState& state,
                                                                           const platform::AppPaths& paths);
boost::asio::awaitable<agents::codex::CodexCliInfo> check_codex_status(const platform::AppPaths& paths);
boost::asio::awaitable<Result<agents::claude_code::ClaudeCliStatus, std::string>> set_claude_binary_override(
    agents::AppState& state, const platform::AppPaths& paths, std::string path);

}  // namespace qz::commands
