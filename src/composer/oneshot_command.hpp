#pragma once
// One run of the Claude Code CLI with the interface's arguments, in a
// project folder, within 30 seconds, under the project's repository guard
// (held for the whole run): the one-shot runner's answer, or its message.
// "Claude binary not found" when no CLI path is stored (nothing starts).
// Runs on the async runtime.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "agents/process/oneshot_runner.hpp"
#include "core/result.hpp"

namespace qz::agents::claude_code {
class ClaudeCliCache;
}
namespace qz::storage {
class Database;
}

namespace qz::composer {

inline constexpr std::chrono::seconds kOneshotCommandTimeout{30};

boost::asio::awaitable<Result<agents::OneshotCommandOutput, std::string>> run_oneshot_command(
    storage::Database& database, agents::claude_code::ClaudeCliCache& claude_cli, std::string project_path,
    std::vector<std::string> args);

}  // namespace qz::composer
