#pragma once
// The two events of the language services and the diagnostics record.
// `language-service-status` carries a LanguageServiceStatus
// (language_service_request_result.hpp); `language-service-diagnostics` a
// LanguageServiceDiagnostics. The sinks are what a started server keeps to
// emit them; they hold no lock and never fail towards their caller.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "language_services/language_service_request_result.hpp"

namespace qz::shell {
class ApplicationHandle;
}

namespace qz::language_services {

// The log target of the language-server client and its events.
inline constexpr std::string_view kLanguageClientLogTarget = "quillarbor_lib::language_services::client";
inline constexpr std::string_view kLanguageServiceStatusEvent = "language-service-status";
inline constexpr std::string_view kLanguageServiceDiagnosticsEvent = "language-service-diagnostics";

// Note the key order: `serverId` follows `workspacePath` here, unlike in a status.
struct LanguageServiceDiagnostics {
  std::string session_id;
  std::string language_id;
  std::string workspace_path;
  std::string server_id;
  std::string uri;
  std::optional<std::string> relative_path;
  std::optional<std::int64_t> version;
  json::Array diagnostics;
};

struct LanguageServiceSinks {
  std::function<void(const LanguageServiceStatus&)> status = [](const LanguageServiceStatus&) {};
  std::function<void(const LanguageServiceDiagnostics&)> diagnostics = [](const LanguageServiceDiagnostics&) {};
};

// Sinks that emit the two events to every window of `app`.
[[nodiscard]] LanguageServiceSinks make_language_service_sinks(const shell::ApplicationHandle& app);

// The status of a server for a session's workspace (`serverId` present).
[[nodiscard]] LanguageServiceStatus server_status(const std::string& session_id, const std::string& root_text,
                                                  const std::string& language_id, const std::string& server_id,
                                                  LanguageServiceState state,
                                                  std::optional<std::string> message = std::nullopt);
// The unavailable status (a message always, `serverId` only when given).
[[nodiscard]] LanguageServiceStatus unavailable_status(const std::string& session_id, const std::string& root_text,
                                                       const std::string& language_id,
                                                       std::optional<std::string> server_id, std::string message);

}  // namespace qz::language_services

namespace qz::json {

template <>
struct RecordTraits<language_services::LanguageServiceDiagnostics> {
  using R = language_services::LanguageServiceDiagnostics;
  static constexpr std::string_view name = "LanguageServiceDiagnostics";
  static constexpr auto fields = std::make_tuple(
      field("sessionId", &R::session_id), field("languageId", &R::language_id),
      field("workspacePath", &R::workspace_path), field("serverId", &R::server_id), field("uri", &R::uri),
      field("relativePath", &R::relative_path).skip_if_none(), field("version", &R::version).skip_if_none(),
      field("diagnostics", &R::diagnostics));
};

}  // namespace qz::json
