#include "commands/preflight/preflight_subsystem.hpp"

#include "ipc/command.hpp"
#include "preflight/manifest_extraction.hpp"
#include "preflight/preflight_commands.hpp"

namespace qz::subsystems {

ipc::Subsystem preflight_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using namespace preflight;

  ipc::Subsystem subsystem{.name = "preflight"};
  subsystem.commands = {
      command("preflight_load_manifest", &load_manifest_command, arg<std::string>("projectPath")),
      command("preflight_status", &status_command, app_handle(), arg<std::string>("projectPath")),
      command("preflight_detect_existing", &detect_existing_command, app_handle(), arg<std::string>("projectPath")),
      command("preflight_verify_all", &verify_all_command, app_handle(), arg<std::string>("projectPath")),
      command("preflight_verify_one", &verify_one_command, app_handle(), arg<std::string>("projectPath"),
              arg<std::string>("capabilityId")),
      command("preflight_acknowledge_skip", &acknowledge_skip_command, app_handle(), arg<std::string>("projectPath"),
              arg<std::string>("capabilityId")),
      command("preflight_store_secret", &store_secret_command, arg<std::string>("projectPath"),
              arg<std::string>("capabilityId"), arg<std::string>("value")),
      command("preflight_run_auto_install", &run_auto_install_command, app_handle(), arg<std::string>("projectPath"),
              arg<std::string>("capabilityId")),
      command("preflight_generate_manifest", &generate_manifest_command, app_handle(),
              arg<ExtractionRequest>("request")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
