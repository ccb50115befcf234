#pragma once
// LanguageServiceError: why a language-server operation failed. Its display
// text is what the interface is shown.

#include <cstdint>
#include <string>

namespace qz::language_services {

enum class LanguageServiceErrorKind : std::uint8_t {
  kSpawnFailed,
  kTransportClosed,
  kTooManyPendingRequests,
  kCancelled,
  kRpc,
  kTimedOut,
  kProtocol,
};

struct LanguageServiceError {
  LanguageServiceErrorKind kind = LanguageServiceErrorKind::kTransportClosed;
  std::string text = {};  // kSpawnFailed, kProtocol: the cause; kRpc: the server's message
  std::int64_t code = 0;  // kRpc only

  static LanguageServiceError spawn_failed(std::string cause) {
    return {LanguageServiceErrorKind::kSpawnFailed, std::move(cause)};
  }
  static LanguageServiceError transport_closed() { return {LanguageServiceErrorKind::kTransportClosed}; }
  static LanguageServiceError too_many_pending() { return {LanguageServiceErrorKind::kTooManyPendingRequests}; }
  static LanguageServiceError cancelled() { return {LanguageServiceErrorKind::kCancelled}; }
  static LanguageServiceError rpc(std::int64_t code, std::string message) {
    return {LanguageServiceErrorKind::kRpc, std::move(message), code};
  }
  static LanguageServiceError timed_out() { return {LanguageServiceErrorKind::kTimedOut}; }
  static LanguageServiceError protocol(std::string cause) {
    return {LanguageServiceErrorKind::kProtocol, std::move(cause)};
  }

  // "language server process could not start: {}", "language server transport
  // is closed", "language server has too many pending requests", "language
  // server request was cancelled", "language server RPC error {code}:
  // {message}", "language server request timed out", "language server
  // protocol error: {}".
  [[nodiscard]] std::string display() const;
};

}  // namespace qz::language_services
