// Creating a project by cloning a git repository.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/git_clone.hpp"

namespace qz::subsystems {
namespace clone_subsystem_detail {

// Takes its arguments by value, so they live in the coroutine's frame for the whole clone. The
// confirmer is a plain pointer used across the await, so the managed object must outlive the
// clone.
boost::asio::awaitable<Result<scaffold::ScaffoldResult, std::string>> clone_from_git_command(
    shell::ApplicationHandle app, std::string repo_url, std::string project_path, std::string project_name,
    bool install_deps, bool generate_claude_md) {
  // The confirmer is managed once start-up chose how to ask; without it
  // nothing that runs repository code is confirmed.
  const confirm::Confirmer* confirmer = app.state().try_get<confirm::Confirmer>();
  // The strings are moved and the two flags copied; the fields must stay in the struct's declared
  // order.
  scaffold::CloneRequest request{.repo_url = std::move(repo_url),
                                 .project_path = std::move(project_path),
                                 .project_name = std::move(project_name),
                                 .install_deps = install_deps,
                                 .generate_claude_md = generate_claude_md};
  co_return co_await scaffold::clone_from_git(app, confirmer, std::move(request));
}

}  // namespace clone_subsystem_detail

// Registers the one command and no state of its own: the confirmer is looked up on each call, so
// one managed after this table was built is still found.
ipc::Subsystem clone_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  ipc::Subsystem subsystem{.name = "clone"};
  subsystem.commands = {
      command("clone_from_git", &clone_subsystem_detail::clone_from_git_command, app_handle(),
              arg<std::string>("repoUrl"), arg<std::string>("projectPath"), arg<std::string>("projectName"),
              arg<bool>("installDeps"), arg<bool>("generateClaudeMd")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
