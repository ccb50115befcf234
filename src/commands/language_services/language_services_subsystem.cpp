// Language services: hover, completion, navigation and diagnostics for a
// session's documents from language servers; the servers stop at exit.

#include "agents/session_tables/live_sessions.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "language_services/language_service_flows.hpp"
#include "language_services/language_service_manager.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {
namespace {

using agents::LiveSessions;
using language_services::LanguageServiceManager;
using worktree::WorkspaceWriteGate;

boost::asio::awaitable<void> stop_language_services(shell::ApplicationHandle app) {
  if (auto* languages = app.state().try_get<LanguageServiceManager>()) {
    co_await language_services::shutdown_language_services(*languages);
  }
}

boost::asio::awaitable<Result<language_services::LanguageServiceRequestResult, std::string>> request_command(
    shell::ApplicationHandle app, LiveSessions& live_sessions, WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, language_services::SemanticRequest request) {
  co_return co_await language_services::forward_language_request(
      live_sessions, gate, manager, language_services::make_language_service_sinks(app),
      std::move(request));
}

boost::asio::awaitable<Result<language_services::LanguageServiceStatus, std::string>> open_command(
    shell::ApplicationHandle app, LiveSessions& live_sessions, WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, language_services::DocumentOpenRequest request) {
  co_return co_await language_services::open_document(live_sessions, gate, manager,
                                                      language_services::make_language_service_sinks(app),
                                                      std::move(request));
}

boost::asio::awaitable<Result<language_services::LanguageServiceStatus, std::string>> change_command(
    shell::ApplicationHandle app, LiveSessions& live_sessions, WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, language_services::DocumentOpenRequest request) {
  co_return co_await language_services::change_document(live_sessions, gate, manager,
                                                        language_services::make_language_service_sinks(app),
                                                        std::move(request));
}

}  // namespace

ipc::Subsystem language_services_subsystem() {
  const auto live_sessions = ipc::state<LiveSessions>("liveSessions");
  const auto gate = ipc::state<WorkspaceWriteGate>("workspaceWriteGate");
  const auto manager = ipc::state<LanguageServiceManager>("manager");
  ipc::Subsystem subsystem{.name = "language_services"};
  subsystem.commands = {
      ipc::command("language_service_request", &request_command, ipc::app_handle(), live_sessions, gate, manager,
                   ipc::arg<language_services::SemanticRequest>("request")),
      ipc::command("language_service_status", &language_services::language_service_status_of, live_sessions,
                   manager, ipc::arg<std::string>("sessionId"), ipc::arg<std::string>("languageId")),
      ipc::command("language_service_open_document", &open_command, ipc::app_handle(), live_sessions, gate, manager,
                   ipc::arg<language_services::DocumentOpenRequest>("request")),
      ipc::command("language_service_change_document", &change_command, ipc::app_handle(), live_sessions, gate,
                   manager, ipc::arg<language_services::DocumentOpenRequest>("request")),
      ipc::command("language_service_close_document", &language_services::close_document, live_sessions, manager,
                   ipc::arg<language_services::DocumentCloseRequest>("request")),
      ipc::command("language_service_diagnostics", &language_services::document_diagnostics, live_sessions,
                   manager, ipc::arg<std::string>("sessionId"), ipc::arg<std::string>("relativePath"),
                   ipc::arg<std::string>("languageId")),
      ipc::command("language_service_cancel", &language_services::cancel_language_request, manager,
                   ipc::arg<language_services::CancelRequest>("request")),
      ipc::command("language_service_shutdown_session", &language_services::shutdown_session_language_services, manager,
                   ipc::arg<std::string>("sessionId")),
  };
  subsystem.state = {ipc::managed_state<LanguageServiceManager>("LanguageServiceManager")};
  subsystem.exit = {{"shutdown_language_services", &stop_language_services}};
  return subsystem;
}

}  // namespace qz::subsystems
