// The MCP server commands of the interface:
//   get_mcp_config_path        where a scope's file lies (synchronous)
//   save_mcp_server            adds or replaces one entry
//   delete_mcp_server          removes one entry (a missing project file is no error)
//   rename_mcp_server          gives one entry a new name
//   list_project_mcp_servers   every agent's servers for a project, merged (synchronous)
// The three edits may take the project's repository mutation guard: their
// arms decode the arguments and call the project capabilities service. The
// path and the listing touch no database and call their bodies directly.

#include "commands/mcp/mcp_subsystem.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/agent_adapter.hpp"
#include "agents/mcp/mcp_config_file.hpp"
#include "agents/mcp/mcp_listings.hpp"
#include "agents/mcp_server_config.hpp"
#include "ipc/command.hpp"
#include "project_capabilities/project_capabilities_service.hpp"

namespace qz::subsystems {
namespace mcp_detail {

using project_capabilities::ProjectCapabilitiesService;
using OptionalPath = std::optional<std::string>;

Result<std::string, std::string> get_config_path(std::string scope, OptionalPath project_path) {
  return agents::mcp_config_path_for_scope(scope, project_path);
}

auto save_server(ProjectCapabilitiesService& service, OptionalPath project_path, agents::McpServerConfig server) {
  return service.save_mcp_server(std::move(project_path), std::move(server));
}

auto delete_server(ProjectCapabilitiesService& service, OptionalPath project_path, std::string name,
                   std::string scope) {
  return service.delete_mcp_server(std::move(project_path), std::move(name), std::move(scope));
}

auto rename_server(ProjectCapabilitiesService& service, OptionalPath project_path, std::string old_name,
                   std::string new_name, std::string scope) {
  return service.rename_mcp_server(std::move(project_path), std::move(old_name), std::move(new_name),
                                   std::move(scope));
}

std::vector<agents::ProjectMcpServer> list_project_servers(std::string project_path) {
  std::vector<std::pair<agents::AgentId, std::vector<agents::AgentMcpServer>>> listings;
  for (const auto& adapter : agents::all_agent_adapters()) {
    listings.emplace_back(adapter->agent_id(), adapter->list_mcp_servers(project_path));
  }
  return agents::merge_project_mcp_servers(listings);
}

}  // namespace mcp_detail

ipc::Subsystem mcp_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace mcp_detail;

  const auto capabilities = state<ProjectCapabilitiesService>("capabilities");
  ipc::Subsystem subsystem{.name = "mcp"};
  subsystem.commands = {
      command("get_mcp_config_path", &get_config_path, arg<std::string>("scope"),
              optional_arg<std::string>("projectPath")),
      command("save_mcp_server", &save_server, capabilities, optional_arg<std::string>("projectPath"),
              arg<agents::McpServerConfig>("server")),
      command("delete_mcp_server", &delete_server, capabilities, optional_arg<std::string>("projectPath"),
              arg<std::string>("name"), arg<std::string>("scope")),
      command("rename_mcp_server", &rename_server, capabilities, optional_arg<std::string>("projectPath"),
              arg<std::string>("oldName"), arg<std::string>("newName"), arg<std::string>("scope")),
      command("list_project_mcp_servers", &list_project_servers, arg<std::string>("projectPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
