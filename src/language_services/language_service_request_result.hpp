#pragma once
// LanguageServiceRequestResult: the answer of a forwarded read-only
// language-server request.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qz::language_services {

enum class LanguageServiceState : std::uint8_t { kUnavailable, kStopped, kStarting, kRunning, kFailed };

// The language service of one session and language. It is also the payload
// of the status event, whose readers expect `serverId`, `workspacePath` and
// `message` to be left out, not null, when absent.
struct LanguageServiceStatus {
  std::string session_id;
  std::string language_id;
  std::optional<std::string> server_id;
  std::optional<std::string> workspace_path;
  LanguageServiceState state = LanguageServiceState::kUnavailable;
  std::optional<std::string> message;
};

struct LanguageServiceRequestResult {
  LanguageServiceStatus status;
  std::optional<json::Value> result = std::nullopt;  // the server's answer as received; the key is left out without one
};

}  // namespace qz::language_services

namespace qz::json {

template <>
struct EnumTraits<language_services::LanguageServiceState> {
  using S = language_services::LanguageServiceState;
  static constexpr auto names = std::to_array<EnumName<S>>({
      {S::kUnavailable, "unavailable"},
      {S::kStopped, "stopped"},
      {S::kStarting, "starting"},
      {S::kRunning, "running"},
      {S::kFailed, "failed"},
  });
};

template <>
struct RecordTraits<language_services::LanguageServiceStatus> {
  using R = language_services::LanguageServiceStatus;
  static constexpr std::string_view name = "LanguageServiceStatus";
  static constexpr auto fields = std::make_tuple(
      field("sessionId", &R::session_id), field("languageId", &R::language_id),
      field("serverId", &R::server_id).skip_if_none(), field("workspacePath", &R::workspace_path).skip_if_none(),
      field("state", &R::state), field("message", &R::message).skip_if_none());
};

template <>
struct RecordTraits<language_services::LanguageServiceRequestResult> {
  using R = language_services::LanguageServiceRequestResult;
  static constexpr std::string_view name = "LanguageServiceRequestResult";
  static constexpr auto fields =
      std::make_tuple(field("status", &R::status), field("result", &R::result).skip_if_none());
};

}  // namespace qz::json
