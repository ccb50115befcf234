// Slash commands and skills: discovery, expansion into a prompt, and
// one-shot runs of the Claude Code CLI.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "agents/claude_code/process/user_folders.hpp"
#include "commands/slash_commands/command_discovery.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {
namespace slash_commands_detail {

// Parameters are taken by value because the coroutine outlives the call that starts it.
boost::asio::awaitable<Result<std::vector<commands::SlashCommand>, std::string>> discover_commands(
    std::string project_path, std::optional<std::string> agent_id) {
  // The closure takes over both strings, so the pool thread works on its own copies and never
  // reaches back into this coroutine's frame.
  auto discover = [project = std::filesystem::path(std::move(project_path)), agent = std::move(agent_id)] {
    // Without a home folder an empty path goes in and discovery still runs for the project.
    const auto home = agents::claude_code::user_home_dir().value_or(std::filesystem::path());
    return commands::discover_slash_commands(project, home, agent);
  };
  auto found = co_await rt::run_blocking(std::move(discover));
  // This covers a failed pool run only; its display text becomes the command's error, while an
  // empty list is an ordinary success.
  if (!found.has_value()) co_return fail(found.error().display());
  co_return std::move(*found);
}

}  // namespace slash_commands_detail

ipc::Subsystem slash_commands_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  ipc::Subsystem subsystem{.name = "slash_commands"};
  subsystem.commands = {
      command("discover_commands", &slash_commands_detail::discover_commands, arg<std::string>("projectPath"),
              optional_arg<std::string>("agentId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
