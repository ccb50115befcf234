#pragma once
// The cloud session of this desktop: the long-lived part (refresh token and
// account) in the credential vault, the short-lived access token only in
// memory, and the one place every cloud call gets its access token from.
//
// ensure_cloud_session() returns the cached token while its use-until
// instant lies more than 60 s ahead; otherwise it reads the vault (every
// time, and a failed read ends the call), refreshes the cached session (or,
// when the cache is empty, the vault's) at /v1/auth/desktop/refresh, stores
// the refreshed session and caches the new token until receipt + expires_in
// - 60 s (never before receipt). Calls run one after another under the
// refresh lock, so concurrent callers cause one refresh and the later ones
// find its token.
//
// Disconnect and the sign-in's store take the refresh lock too: a refresh in
// flight finishes first, and cannot bring a session back after a disconnect
// or overwrite the one a sign-in stored.
//
// Instants are on a monotonic clock that counts suspended time
// (CLOCK_BOOTTIME): a laptop that slept past the token's lifetime refreshes.
//
// Lock order: the refresh lock (async, guards no data), then the cache lock
// (blocking PoisonMutex; held across one vault write only by
// replace_cached_account and load_stored_cloud_identity), then the vault's
// locks. Never held across a network request.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/poison_mutex.hpp"
#include "remote/cloud/cloud_endpoints.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/credential_vault.hpp"

namespace qz::remote::cloud {

// Nanoseconds since boot, suspended time included.
using CloudClock = std::function<std::chrono::nanoseconds()>;
[[nodiscard]] std::chrono::nanoseconds boot_time_now();

using EndpointsSource = std::function<Result<CloudEndpoints, std::string>()>;

// A token is reused only while its use-until instant is more than this ahead.
inline constexpr std::chrono::seconds kTokenReuseMargin{60};

struct CachedCloudSession {
  std::string access_token;  // empty when primed from the vault
  StoredCloudSession stored;
  std::chrono::nanoseconds use_until{0};
};

class CloudSessionService {
 public:
  CloudSessionService(CredentialVault& vault, EndpointsSource endpoints, CloudClock clock)
      : vault_(vault), endpoints_(std::move(endpoints)), clock_(std::move(clock)) {}
  CloudSessionService(const CloudSessionService&) = delete;
  CloudSessionService& operator=(const CloudSessionService&) = delete;

  // A usable access token. Failures: "Could not access the Cloud session.",
  // the vault's and stored session's texts, "Connect to Quillarbor Cloud
  // before using collaboration.", the request texts, "Quillarbor Cloud
  // returned an invalid native session.", "Could not retain the Cloud session.".
  boost::asio::awaitable<Result<std::string, std::string>> ensure_cloud_session();

  // The signed-in account without network traffic: the cache's, else the
  // vault's (which then primes the cache with a token that is due at once).
  // Blocking (the vault). Not signed in: "Connect to Quillarbor Cloud before
  // using collaboration.".
  [[nodiscard]] Result<CloudAccount, std::string> load_stored_cloud_identity();

  // The vault's session, none when nothing is stored. Blocking.
  // "Stored Cloud session is invalid. Connect to Quillarbor Cloud again." /
  // "Stored Cloud session is unsupported. Connect to Quillarbor Cloud again."
  [[nodiscard]] Result<std::optional<StoredCloudSession>, std::string> load_stored_session();
  // Blocking.
  [[nodiscard]] Result<void, std::string> save_stored_session(const StoredCloudSession& session);

  // The end of a sign-in: stores the session, then caches the token, both
  // after any refresh in flight.
  boost::asio::awaitable<Result<void, std::string>> adopt_signed_in_session(StoredCloudSession session,
                                                                            std::string access_token,
                                                                            std::uint64_t expires_in);

  // Removes the stored session from the vault, then empties the cache (left
  // as it was when the vault step fails), after any refresh in flight.
  boost::asio::awaitable<Result<void, std::string>> disconnect();

  // The account refresh's last step: under the cache lock, replaces the
  // cached account and writes the cached session to the vault (a failed
  // write keeps the new account in the cache). Blocking.
  // "Could not retain the Cloud session." / "Connect to Quillarbor Cloud
  // before refreshing account status." / "Quillarbor Cloud returned an
  // invalid native account." / the vault's texts.
  [[nodiscard]] Result<void, std::string> replace_cached_account(const CloudAccount& account);

  [[nodiscard]] Result<void, std::string> clear_cloud_access_session();

  [[nodiscard]] Result<CloudEndpoints, std::string> endpoints() const { return endpoints_(); }
  [[nodiscard]] CredentialVault& vault() { return vault_; }

 private:
  [[nodiscard]] std::chrono::nanoseconds use_until_after(std::uint64_t expires_in) const;
  [[nodiscard]] Result<void, std::string> fill_cache(CachedCloudSession session);

  CredentialVault& vault_;
  EndpointsSource endpoints_;
  CloudClock clock_;
  sync::AsyncMutex refresh_lock_;
  sync::PoisonMutex<std::optional<CachedCloudSession>> cache_;
};

// The session of this process: the process vault, the environment's
// endpoints, the boot-time clock.
[[nodiscard]] CloudSessionService& process_cloud_session();

// The access token every cloud call of this process uses.
boost::asio::awaitable<Result<std::string, std::string>> cloud_access_token();

}  // namespace qz::remote::cloud
