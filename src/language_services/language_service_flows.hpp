#pragma once
// The bodies of the language-service commands. The arms decode the
// arguments, build the event sinks from the application handle and call
// these; every failure is one plain text for the interface.
//
// Each body that reads a session takes the live-session table the session
// core hands out (held for one look-up), and those that start or synchronise
// a server the session core's workspace write gate: its worktree lifecycle
// gate, and the database through which a workspace that an active
// supervised merge-integration run owns is refused before any server is
// touched.
//
// The worktree lifecycle lock is held only while a command resolves its
// workspace and starts, reuses or synchronises its server (and registers a
// request): never across the wait for a server's answer, so requests do not
// serialise with one another or with worktree creation and removal.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "language_services/language_service_events.hpp"
#include "language_services/language_service_manager.hpp"
#include "language_services/language_service_request_result.hpp"
#include "language_services/language_service_requests.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::agents {
class LiveSessions;
}

namespace qz::language_services {

inline constexpr const char* kStoppedIdle = "Stopped because no documents or requests remain";
inline constexpr const char* kStoppedLastDocument = "Stopped after the final document closed";
inline constexpr const char* kInstalledNotRunning = "Installed; starts when semantic features are used";

// Whether `method` is one of the 29 read-only methods that may be forwarded.
[[nodiscard]] bool is_allowed_language_method(std::string_view method);

// The document's `file` URI after the path checks (the resolution on the blocking pool).
boost::asio::awaitable<Result<std::string, std::string>> validate_session_document(std::string relative_path,
                                                                                    const SessionWorkspace& workspace);

boost::asio::awaitable<Result<LanguageServiceRequestResult, std::string>> forward_language_request(
    agents::LiveSessions& live_sessions, const worktree::WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, LanguageServiceSinks sinks, SemanticRequest request);

boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> language_service_status_of(
    agents::LiveSessions& live_sessions, LanguageServiceManager& manager, std::string session_id,
    std::string language_id);

// Opens the document on its server (starting it when needed), or sends its
// new full text when it is open already.
boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> open_document(
    agents::LiveSessions& live_sessions, const worktree::WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, LanguageServiceSinks sinks, DocumentOpenRequest request);
boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> change_document(
    agents::LiveSessions& live_sessions, const worktree::WorkspaceWriteGate& gate,
    LanguageServiceManager& manager, LanguageServiceSinks sinks, DocumentOpenRequest request);
boost::asio::awaitable<Result<LanguageServiceStatus, std::string>> close_document(agents::LiveSessions& live_sessions,
                                                                                 LanguageServiceManager& manager,
                                                                                 DocumentCloseRequest request);
boost::asio::awaitable<Result<std::optional<LanguageServiceDiagnostics>, std::string>> document_diagnostics(
    agents::LiveSessions& live_sessions, LanguageServiceManager& manager, std::string session_id,
    std::string relative_path, std::string language_id);
boost::asio::awaitable<Result<bool, std::string>> cancel_language_request(LanguageServiceManager& manager,
                                                                          CancelRequest request);
boost::asio::awaitable<Result<void, std::string>> shutdown_session_language_services(LanguageServiceManager& manager,
                                                                                     std::string session_id);

}  // namespace qz::language_services
