// Git expert operations: the expert git view's commands. Every one is
// synchronous and runs its git work on the blocking pool; failures reject
// with the GitOpError record.

#include <string>

#include "git/expert/expert_snapshot.hpp"
#include "git/expert/sequencer_state.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem git_expert_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;

  const auto project_path = arg<std::string>("projectPath");
  ipc::Subsystem subsystem{.name = "git_expert"};
  subsystem.commands = {
      blocking_command(
          "get_git_expert_snapshot",
          [](const std::string& path) { return git::build_git_expert_snapshot(path); }, project_path),
      blocking_command(
          "get_git_sequencer_state",
          [](const std::string& path) { return git::read_git_sequencer_state(path); }, project_path),
  };
  return subsystem;
}

}  // namespace qz::subsystems
