/*
 * Builds the table that connects the preflight command names to their handlers. Requests that need
 * the service reach it through a member function bound directly or, where the application handle
 * is passed as well, through a small forwarding function. The remaining handlers are free
 * functions that work without the service. The same table registers the service as managed state,
 * so the commands and the registration have to agree on its type.
 */
#include "commands/preflight/preflight_subsystem.hpp"

#include <utility>

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "preflight/preflight_commands.hpp"
#include "preflight/preflight_service.hpp"

namespace qz::subsystems {
namespace preflight_detail {

using preflight::PreflightService;

// The return type is deduced, so the service's result type carries over without being repeated
// here, and this function must stay defined above the table that takes its address. The handle and
// the path arrive by value and are moved on.
auto verify_all(shell::ApplicationHandle app, PreflightService& preflight, std::string project_path) {
  return preflight.verify_all(std::move(app), std::move(project_path));
}

auto verify_one(shell::ApplicationHandle app, PreflightService& preflight, std::string project_path,
                std::string capability_id) {
  return preflight.verify_one(std::move(app), std::move(project_path), std::move(capability_id));
}

auto acknowledge_skip(shell::ApplicationHandle app, PreflightService& preflight, std::string project_path,
                      std::string capability_id) {
  return preflight.acknowledge_skip(std::move(app), std::move(project_path), std::move(capability_id));
}

auto run_auto_install(shell::ApplicationHandle app, PreflightService& preflight, std::string project_path,
                      std::string capability_id) {
  return preflight.run_auto_install(std::move(app), std::move(project_path), std::move(capability_id));
}

}  // namespace preflight_detail

ipc::Subsystem preflight_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  using namespace preflight_detail;

  const auto service = state<PreflightService>("preflight");
  ipc::Subsystem subsystem{.name = "preflight"};
  // Descriptors pair with handler parameters by position: for verify_one, the application handle
  // and the service come first, then projectPath and capabilityId. Swapping the two string
  // descriptors would still compile but hand the values over crosswise.
  subsystem.commands = {
      command("preflight_load_manifest", &preflight::load_manifest_command, arg<std::string>("projectPath")),
      command("preflight_status", &PreflightService::read_status, service, arg<std::string>("projectPath")),
      command("preflight_detect_existing", &preflight::detect_existing_command, app_handle(),
              arg<std::string>("projectPath")),
      command("preflight_verify_all", &verify_all, app_handle(), service, arg<std::string>("projectPath")),
      command("preflight_verify_one", &verify_one, app_handle(), service, arg<std::string>("projectPath"),
              arg<std::string>("capabilityId")),
      command("preflight_acknowledge_skip", &acknowledge_skip, app_handle(), service, arg<std::string>("projectPath"),
              arg<std::string>("capabilityId")),
      command("preflight_store_secret", &preflight::store_secret_command, arg<std::string>("projectPath"),
              arg<std::string>("capabilityId"), arg<std::string>("value")),
      command("preflight_run_auto_install", &run_auto_install, app_handle(), service, arg<std::string>("projectPath"),
              arg<std::string>("capabilityId")),
      command("preflight_generate_manifest", &PreflightService::generate_manifest, service,
              arg<preflight::ExtractionRequest>("request")),
  };
  subsystem.state = {ipc::managed_service<PreflightService>("PreflightService")};
  return subsystem;
}

}  // namespace qz::subsystems
