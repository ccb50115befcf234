/*
 * Publishes the probe commands under the names callers use. Each entry lists its arguments in the
 * order of the function's parameters, and since the functions take no managed state, the subsystem
 * consists of its command table alone.
 */
#include "commands/acp/agent_probe_commands.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem agent_probes_subsystem() {
  using ipc::arg;
  using ipc::command;

  ipc::Subsystem subsystem{.name = "agent_probes"};
  subsystem.commands = {
      command("list_agents", &commands::list_agents),
      command("check_opencode_status", &commands::check_opencode_status),
      command("check_grok_status", &commands::check_grok_status),
      command("list_opencode_models", &commands::list_opencode_models, arg<bool>("refresh")),
      command("list_provider_catalog", &commands::list_provider_catalog, arg<bool>("refresh")),
      command("test_opencode_provider", &commands::test_opencode_provider, arg<std::string>("providerId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
