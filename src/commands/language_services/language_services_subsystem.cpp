// Language services: the manager of the language servers, stopped at exit.

#include "ipc/subsystem.hpp"
#include "language_services/language_service_manager.hpp"

namespace qz::subsystems {
namespace {

boost::asio::awaitable<void> stop_language_services(shell::ApplicationHandle app) {
  if (auto* languages = app.state().try_get<language_services::LanguageServiceManager>()) {
    co_await language_services::shutdown_language_services(*languages);
  }
}

}  // namespace

ipc::Subsystem language_services_subsystem() {
  ipc::Subsystem subsystem{.name = "language_services"};
  subsystem.state = {ipc::managed_state<language_services::LanguageServiceManager>(30, "LanguageServiceManager")};
  subsystem.exit = {{40, "shutdown_language_services", &stop_language_services}};
  return subsystem;
}

}  // namespace qz::subsystems
