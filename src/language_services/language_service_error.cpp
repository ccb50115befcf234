/*
 * Turns an error's kind, with its text and code where the kind uses them, into one line for
 * display. An RPC error with code -32601 and text "no such method" reads "language server RPC
 * error -32601: no such method".
 */
#include "language_services/language_service_error.hpp"

#include <fmt/format.h>

namespace qz::language_services {

std::string LanguageServiceError::display() const {
  switch (kind) {
    case LanguageServiceErrorKind::kSpawnFailed:
      return "language server process could not start: " + text;
    case LanguageServiceErrorKind::kTransportClosed:
      return "language server transport is closed";
    case LanguageServiceErrorKind::kTooManyPendingRequests:
      return "language server has too many pending requests";
    case LanguageServiceErrorKind::kCancelled:
      return "language server request was cancelled";
    case LanguageServiceErrorKind::kRpc:
      return fmt::format("language server RPC error {}: {}", code, text);
    case LanguageServiceErrorKind::kTimedOut:
      return "language server request timed out";
    case LanguageServiceErrorKind::kProtocol:
      return "language server protocol error: " + text;
  }
  // Reached only when `kind` holds a value outside the enumerators, since each named case returns.
  return "language server transport is closed";
}

}  // namespace qz::language_services
