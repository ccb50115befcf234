// Slash commands and skills: discovery, expansion into a prompt, and
// one-shot runs of the Claude Code CLI.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "agents/claude_code/cli_cache.hpp"
#include "agents/user_folders.hpp"
#include "composer/command_discovery.hpp"
#include "composer/composer_service.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::subsystems {
namespace slash_commands_detail {

// Discovery is packed into a callable that owns its project path and agent id, so it borrows
// nothing from this coroutine while it runs on the blocking pool.
boost::asio::awaitable<Result<std::vector<composer::SlashCommand>, std::string>> discover_commands(
    std::string project_path, std::optional<std::string> agent_id) {
  auto discover = [project = std::filesystem::path(std::move(project_path)), agent = std::move(agent_id)] {
    // An unknown home folder does not fail the command: discovery still runs, with an empty path
    // standing for the home.
    const auto home = agents::user_home_dir().value_or(std::filesystem::path());
    return composer::discover_slash_commands(project, home, agent);
  };
  auto found = co_await rt::run_blocking(std::move(discover));
  // A failed pool run is turned into its display text here; otherwise the value found is moved out
  // to the caller.
  if (!found.has_value()) co_return fail(found.error().display());
  co_return std::move(*found);
}

// The confirmer is managed once start-up chose how to ask; without it no
// project file's commands are approved.
boost::asio::awaitable<Result<composer::ExpandedSkill, std::string>> expand_skill(
    shell::ApplicationHandle app, composer::ComposerService& composer, std::string project_path,
    std::string source_path, std::string arguments, std::string cli_session_id) {
  // try_get gives a pointer, null when no confirmer is managed, and the lookup happens on each
  // call, so a confirmer registered after this table was built is still found.
  co_return co_await composer.expand_skill(app.state().try_get<confirm::Confirmer>(), std::move(project_path),
                                           std::move(source_path), std::move(arguments), std::move(cli_session_id));
}

}  // namespace slash_commands_detail

// The descriptors follow each handler's parameter order. For expand_skill the handle and the
// service come first, then four strings in a row: project path, source path, arguments and CLI
// session id. The compiler cannot tell these strings apart, so their order has to be checked by
// hand. The one-shot command is a member function, so its first descriptor supplies the service
// object it is called on.
ipc::Subsystem slash_commands_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  ipc::Subsystem subsystem{.name = "slash_commands"};
  subsystem.commands = {
      command("discover_commands", &slash_commands_detail::discover_commands, arg<std::string>("projectPath"),
              optional_arg<std::string>("agentId")),
      command("expand_skill", &slash_commands_detail::expand_skill, app_handle(),
              state<composer::ComposerService>("composer"), arg<std::string>("projectPath"),
              arg<std::string>("sourcePath"), arg<std::string>("arguments"), arg<std::string>("cliSessionId")),
      command("run_oneshot_command", &composer::ComposerService::run_oneshot_command,
              state<composer::ComposerService>("composer"), state<agents::claude_code::ClaudeCliCache>("claudeCli"),
              arg<std::string>("projectPath"), arg<std::vector<std::string>>("args")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
