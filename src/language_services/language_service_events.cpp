/*
 * Builds the status records and the sinks that carry them, and diagnostics, to the application as
 * JSON events. A record handed to a sink is encoded and emitted during that call, and a standard
 * exception ends in a debug log line.
 */
#include "language_services/language_service_events.hpp"

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::language_services {
namespace {


// Encoding sits inside the try as well. A throw passed on would cut short a caller such as
// mark_closed, which reports to several sessions in a loop.
template <class T>
void emit_or_log(const shell::ApplicationHandle& app, std::string_view event, const T& record, const char* what) {
  try {
    app.emit_json(event, json::encode_text(record));
  } catch (const std::exception& error) {
    QZ_LOG_DEBUG(kLanguageClientLogTarget, "[language-service] {} emit failed: {}", what, error.what());
  }
}

}  // namespace

LanguageServiceSinks make_language_service_sinks(const shell::ApplicationHandle& app) {
  LanguageServiceSinks sinks;
  // Captures `app` by value, since the sinks outlive this call and its reference parameter.
  sinks.status = [app](const LanguageServiceStatus& status) {
    emit_or_log(app, kLanguageServiceStatusEvent, status, "status");
  };
  sinks.diagnostics = [app](const LanguageServiceDiagnostics& diagnostics) {
    emit_or_log(app, kLanguageServiceDiagnosticsEvent, diagnostics, "diagnostics");
  };
  return sinks;
}

LanguageServiceStatus server_status(const std::string& session_id, const std::string& root_text,
                                    const std::string& language_id, const std::string& server_id,
                                    LanguageServiceState state, std::optional<std::string> message) {
  return {session_id, language_id, server_id, root_text, state, std::move(message)};
}

// The server id is optional here, for a language with no server to name, while the message is
// required.
LanguageServiceStatus unavailable_status(const std::string& session_id, const std::string& root_text,
                                         const std::string& language_id, std::optional<std::string> server_id,
                                         std::string message) {
  return {session_id, language_id, std::move(server_id), root_text, LanguageServiceState::kUnavailable,
          std::move(message)};
}

}  // namespace qz::language_services
