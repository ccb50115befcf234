#pragma once
// The agent CLI start-up checks and the Claude CLI override, asynchronous IPC
// commands on the runtime:
//   check_claude_status        find the Claude Code CLI (override first), judge
//                              its version, handshake, sign-in; never rejects
//   check_claude_auth_status   only the sign-in probe
//   check_codex_status         find the Codex CLI and probe its sign-in
//   set_claude_binary_override validate a path, run the same checks, save it
// They leave the resolved CLI path and the newest-release lookup in the
// session core's Claude CLI cache.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "agents/claude_code/cli_detection.hpp"
#include "agents/claude_code/cli_status.hpp"
#include "agents/codex/codex_cli.hpp"
#include "core/result.hpp"

namespace qz::agents::claude_code {
class ClaudeCliCache;
}
namespace qz::platform {
struct AppPaths;
}
namespace qz::project_context {
class ContextManager;
}

namespace qz::commands {

// What the commands read besides the cache: the CLI environment and the data
// directory holding settings.json (none: no settings).
struct CliCheckContext {
  agents::CliEnvironment env;
  std::optional<std::filesystem::path> data_dir;
};
[[nodiscard]] CliCheckContext default_cli_check_context(const platform::AppPaths& paths);

boost::asio::awaitable<agents::claude_code::ClaudeCliStatus> check_claude_status_in(
    agents::claude_code::ClaudeCliCache& cache, CliCheckContext context);
boost::asio::awaitable<Result<bool, std::string>> check_claude_auth_status_in(
    agents::claude_code::ClaudeCliCache& cache, CliCheckContext context);
boost::asio::awaitable<agents::codex::CodexCliInfo> check_codex_status_in(CliCheckContext context);
boost::asio::awaitable<Result<agents::claude_code::ClaudeCliStatus, std::string>> set_claude_binary_override_in(
    agents::claude_code::ClaudeCliCache& cache, project_context::ContextManager& project_context, std::string path,
    CliCheckContext context);

// The commands, with the default context.
boost::asio::awaitable<agents::claude_code::ClaudeCliStatus> check_claude_status(
    agents::claude_code::ClaudeCliCache& cache, const platform::AppPaths& paths);
boost::asio::awaitable<Result<bool, std::string>> check_claude_auth_status(agents::claude_code::ClaudeCliCache& cache,
                                                                           const platform::AppPaths& paths);
boost::asio::awaitable<agents::codex::CodexCliInfo> check_codex_status(const platform::AppPaths& paths);
boost::asio::awaitable<Result<agents::claude_code::ClaudeCliStatus, std::string>> set_claude_binary_override(
    agents::claude_code::ClaudeCliCache& cache, project_context::ContextManager& project_context,
    const platform::AppPaths& paths, std::string path);

}  // namespace qz::commands
