// The capability commands: read the stored record, probe, store, live-fire
// and list the configured MCP servers. The store decodes its arguments and
// calls the capabilities service; the others touch no database and call
// their bodies directly.

#include "commands/project_capabilities/project_capabilities_subsystem.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/mcp/mcp_config_file.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "project_capabilities/capability_file.hpp"
#include "project_capabilities/capability_probe.hpp"
#include "project_capabilities/live_fire.hpp"
#include "project_capabilities/project_capabilities_service.hpp"

namespace qz::subsystems {
namespace project_capabilities_detail {

using project_capabilities::ProjectCapabilitiesRecord;
using project_capabilities::ProjectCapabilitiesService;

// There are three outcomes to handle: a record, an empty optional or an error string. The path is
// passed on as received, without trimming or checking.
Result<std::optional<ProjectCapabilitiesRecord>, std::string> read_capabilities(std::string project_path) {
  return project_capabilities::read_capability_file(project_path);
}

Result<ProjectCapabilitiesRecord, std::string> probe_capabilities(std::string project_path) {
  return project_capabilities::probe_project_capabilities(project_path);
}

// This is a coroutine, so the path and the ids are taken by value: they live in its frame and are
// then moved into the live-fire call.
boost::asio::awaitable<Result<std::vector<project_capabilities::ProbedCapability>, std::string>> live_fire(
    std::string project_path, std::vector<std::string> capability_ids) {
  co_return co_await project_capabilities::live_fire_capabilities(std::move(project_path), std::move(capability_ids));
}

// The path stays optional all the way down, so a request without projectPath is passed on and not
// refused here.
Result<std::vector<agents::McpServerConfig>, std::string> get_mcp_servers(std::optional<std::string> project_path) {
  return agents::load_mcp_servers(project_path);
}

}  // namespace project_capabilities_detail

// Read and probe are plain functions that hold their caller until the work is done, and they are
// registered through blocking_command; live-fire is awaitable and goes through command. The store
// is a member function of the service, so its first descriptor supplies the object, and
// projectPath and record follow as its arguments.
ipc::Subsystem project_capabilities_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace project_capabilities_detail;

  // Used by the write command alone; its type has to match the managed_service registration below.
  const auto service = state<ProjectCapabilitiesService>("capabilities");
  ipc::Subsystem subsystem{.name = "project_capabilities"};
  subsystem.commands = {
      blocking_command("read_project_capabilities", &read_capabilities, arg<std::string>("projectPath")),
      blocking_command("probe_project_capabilities", &probe_capabilities, arg<std::string>("projectPath")),
      command("write_project_capabilities", &ProjectCapabilitiesService::store_capabilities, service,
              arg<std::string>("projectPath"), arg<ProjectCapabilitiesRecord>("record")),
      command("live_fire_capabilities", &live_fire, arg<std::string>("projectPath"),
              arg<std::vector<std::string>>("capabilityIds")),
      command("get_mcp_servers", &get_mcp_servers, optional_arg<std::string>("projectPath")),
  };
  subsystem.state = {ipc::managed_service<ProjectCapabilitiesService>("ProjectCapabilitiesService")};
  return subsystem;
}

}  // namespace qz::subsystems
