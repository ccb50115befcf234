#pragma once
// The loopback OTLP/HTTP trace receiver: GET /health, OPTIONS and POST
// /v1/traces on 127.0.0.1 (4318 when free, else the second choice, the port
// the set-up files were last written with, else a port of the system's
// choosing), on a loop thread of its own.
//
// Who may write: a request must name this receiver in its Host (the loopback
// core checks it), a page's Origin must be one served from this machine
// (403 otherwise, and CORS answers only such origins), and an export must
// carry a project's telemetry token as its bearer token (401 otherwise).
// Every span of an export is filed under that token's project. A body of
// more than 10,485,760 bytes is refused with 413, chunked or not.
//
// An accepted export is decoded whole and stored in one transaction on the
// loop thread: exports arrive one after another from a few local programs,
// and the store is one short write.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::monitor::telemetry {

inline constexpr std::size_t kTelemetryBodyLimit = 10'485'760;
inline constexpr std::uint16_t kTelemetryPort = 4318;

struct TelemetryReceiverOptions {
  std::uint16_t first_choice_port = kTelemetryPort;
  // Tried when the first choice cannot be bound.
  std::optional<std::uint16_t> second_choice_port;
  // The project a token belongs to; none for an unknown token.
  std::function<std::optional<std::string>(std::string_view token)> project_of_token;
  // Unix seconds; the system clock when empty.
  std::function<std::int64_t()> now;
};

class TelemetryReceiver {
 public:
  // Binds and starts serving, storing the spans it receives in `database`,
  // which must outlive the receiver. Fails with "bind telemetry receiver:
  // <reason>" when neither chosen port nor a system-chosen one binds.
  static Result<std::unique_ptr<TelemetryReceiver>, std::string> start(storage::Database& database,
                                                                       TelemetryReceiverOptions options);
  ~TelemetryReceiver();
  TelemetryReceiver(const TelemetryReceiver&) = delete;
  TelemetryReceiver& operator=(const TelemetryReceiver&) = delete;

  [[nodiscard]] std::uint16_t port() const;

  struct Impl;

 private:
  explicit TelemetryReceiver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::monitor::telemetry
