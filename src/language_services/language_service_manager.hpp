#pragma once
// LanguageServiceManager: the language servers of all sessions, registered
// as managed state at start-up with none running. One server runs per
// workspace key (the canonical root's text, byte for byte) and server spec,
// shared by every session working there; at most four run at once. The
// manager starts them (get_or_start), keeps the per-server lifecycle locks
// under which documents, requests and stops of one server happen one at a
// time, tracks the interface's request tokens, stops idle servers, ends one
// session's use of them, and stops them all at exit.
//
// Lock order: a server's lifecycle mutex (async, held across a start, a
// document change or a stop of that server), then a start lock, then the
// spawn gate (both async, held across one start). The four tables (servers,
// start_locks, lifecycle_locks, request_registry) are blocking leaves held
// for one table operation, one at a time, never across a send or a wait;
// the client's own tables come after them.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/async_mutex.hpp"
#include "core/sync/guarded.hpp"
#include "language_services/language_server_client.hpp"
#include "language_services/server_table.hpp"
#include "language_services/session_workspace.hpp"

namespace qz::language_services {

inline constexpr std::size_t kMaxLanguageServers = 4;
inline constexpr const char* kLanguageServicesShuttingDown = "Language services are shutting down";
inline constexpr const char* kNoServerConfigured = "No language server is configured for this language";
inline constexpr const char* kNoExecutableFound = "No supported language-server executable was found on PATH";
inline constexpr const char* kServerLimitInUse = "The four-process language-server limit is already in use";

struct ServerKey {
  std::string workspace_key;
  std::string server_id;
  friend auto operator<=>(const ServerKey&, const ServerKey&) = default;
};

struct RequestRegistration {
  ServerKey key;
  std::shared_ptr<LanguageServerClient> client;
  std::int64_t request_id = 0;
};

struct GetOrStartOutcome {
  LanguageServiceStatus status;
  std::shared_ptr<LanguageServerClient> client = nullptr;  // set exactly when the status is `running`
};

class LanguageServiceManager {
 public:
  // The built-in table, executables found on the children's search path.
  LanguageServiceManager();
  LanguageServiceManager(ServerTable table, ExecutableProbe probe, LanguageClientTimings timings = {});

  [[nodiscard]] const ServerSpec* server_spec_for_language(std::string_view language_id) const;
  [[nodiscard]] const LanguageClientTimings& timings() const { return timings_; }
  // Finds a spec's executable (blocking).
  [[nodiscard]] std::optional<ResolvedServerCommand> probe_executable(const ServerSpec& spec) const;

  [[nodiscard]] bool accepting() const { return accepting_.load(std::memory_order_acquire); }

  // The key's client while it is alive; a dead entry stays in the table.
  [[nodiscard]] std::shared_ptr<LanguageServerClient> live_client(const ServerKey& key);
  // The key's lifecycle mutex (created when absent); acquire it, and when
  // done release it and call release_lifecycle_lock.
  [[nodiscard]] std::shared_ptr<sync::AsyncMutex> lifecycle_lock(const ServerKey& key);
  // Drops the key's entry when it is `lock` and nobody else holds or awaits it.
  void release_lifecycle_lock(const ServerKey& key, const std::shared_ptr<sync::AsyncMutex>& lock);
  // Removes and answers the client when no document is open on it and no
  // request is registered for it; the caller shuts it down.
  [[nodiscard]] std::shared_ptr<LanguageServerClient> reap_if_idle(const ServerKey& key,
                                                                   const std::shared_ptr<LanguageServerClient>& client);

  // A running client for the key, or the status that says why there is
  // none; emits the status changes of a start through `sinks`. The caller
  // holds the key's lifecycle mutex.
  boost::asio::awaitable<GetOrStartOutcome> get_or_start(const ServerKey& key, const ServerSpec& spec,
                                                         const SessionWorkspace& workspace,
                                                         const std::string& language_id,
                                                         const LanguageServiceSinks& sinks);

  // The registration under (session id, token), taken out.
  std::optional<RequestRegistration> take_registration(const std::string& session_id, const std::string& token);
  // Registers a forwarded request; an entry under the same pair is replaced.
  void register_request(const std::string& session_id, const std::string& token, RequestRegistration registration);
  // Removes the pair's entry if it still carries `request_id`.
  void finish_registration(const std::string& session_id, const std::string& token, std::int64_t request_id);

  // Ends one session's use of every server: cancels its requests, closes the
  // documents only it held, forgets it, and stops the servers left idle.
  boost::asio::awaitable<void> shutdown_session(std::string session_id);
  // Stops every server whose workspace is `checkout` or lies inside it,
  // after cancelling their requests: a checkout about to be cleaned up must
  // not keep a server running in it.
  boost::asio::awaitable<void> release_checkout(std::string checkout);
  // The exit: refuses new servers, cancels every request, and shuts every
  // server down at once.
  boost::asio::awaitable<void> shutdown_all();

  [[nodiscard]] std::size_t server_count();
  [[nodiscard]] std::size_t lifecycle_lock_count();

 private:
  std::shared_ptr<sync::AsyncMutex> start_lock(const ServerKey& key);
  void release_start_lock(const ServerKey& key);
  boost::asio::awaitable<GetOrStartOutcome> start_server(const ServerKey& key, const ServerSpec& spec,
                                                         const SessionWorkspace& workspace,
                                                         const std::string& language_id,
                                                         const LanguageServiceSinks& sinks);
  // Shuts `client` down unless it was replaced under `key` meanwhile.
  boost::asio::awaitable<void> stop_server(ServerKey key, std::shared_ptr<LanguageServerClient> client);

  ServerTable table_;
  ExecutableProbe probe_;
  LanguageClientTimings timings_;
  std::atomic<bool> accepting_{true};
  sync::Guarded<std::map<ServerKey, std::shared_ptr<LanguageServerClient>>> servers_;
  sync::Guarded<std::map<ServerKey, std::shared_ptr<sync::AsyncMutex>>> start_locks_;
  sync::Guarded<std::map<ServerKey, std::shared_ptr<sync::AsyncMutex>>> lifecycle_locks_;
  sync::AsyncMutex spawn_gate_;
  sync::Guarded<std::map<std::pair<std::string, std::string>, RequestRegistration>> request_registry_;
};

// The exit clean-up: shutdown_all, bounded by the shutdown waits of each server.
boost::asio::awaitable<void> shutdown_language_services(LanguageServiceManager& manager);

}  // namespace qz::language_services
