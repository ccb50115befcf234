#pragma once
// LanguageServiceManager: the language servers of all sessions, registered as
// managed state at start-up with none running. It accepts new servers until
// the exit clean-up stops it (shutdown_language_services).

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/result.hpp"
#include "core/sync/async_guarded.hpp"

namespace qz::language_services {

inline constexpr const char* kLanguageServicesShuttingDown = "Language services are shutting down";

// The client side of one running language server.
class LanguageClient {
 public:
  virtual ~LanguageClient() = default;
  // Sends `$/cancelRequest` for the request `request_id`; reports nothing.
  virtual boost::asio::awaitable<void> cancel_request(std::int64_t request_id) = 0;
  // The `shutdown` request, then the `exit` notification; reports nothing.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};

struct InFlightRequest {
  std::shared_ptr<LanguageClient> client;
  std::int64_t request_id = 0;
};

class LanguageServiceManager {
 public:
  // Fails with "Language services are shutting down" once the exit began;
  // starting a server checks this first.
  [[nodiscard]] Result<void, std::string> check_accepting() const;

  std::atomic<bool> accepting{true};
  // Lock order: the two tables are leaves, never held together and taken
  // after every lock of AppState. A holder may co_await but emits nothing and
  // waits for no server (requests and servers are taken out, then stopped).
  // Request key -> the request in flight on its server.
  sync::AsyncGuarded<std::unordered_map<std::string, InFlightRequest>> in_flight;
  // Server key -> the running server.
  sync::AsyncGuarded<std::unordered_map<std::string, std::shared_ptr<LanguageClient>>> servers;
};

// Stops every server for the exit: refuses new servers, takes the requests in
// flight and cancels them all concurrently, then takes the servers and shuts
// them all down concurrently. Completes when every cancellation and shutdown
// has completed. Never fails.
boost::asio::awaitable<void> shutdown_language_services(LanguageServiceManager& manager);

}  // namespace qz::language_services
