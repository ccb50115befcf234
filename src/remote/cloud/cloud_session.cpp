/*
 * Hands out access tokens from an in-memory cache and renews them with the refresh token when they
 * are nearly due. A renewal goes from the cached or stored session through the POST to the vault,
 * and only then into the cache, so a failed step leaves the cached session as it was. Sign-in and
 * disconnect follow the same vault-then-cache order under the same refresh lock. The account-only
 * methods take just the cache lock and work without the network.
 */
#include "remote/cloud/cloud_session.hpp"

#include <time.h>

#include <limits>
#include <utility>

#include "remote/cloud/auth_requests.hpp"
#include "remote/cloud/cloud_http.hpp"
#include "remote/cloud/cloud_http_texts.hpp"
#include "remote/cloud/cloud_internal.hpp"
#include "remote/cloud_messages.hpp"

namespace qz::remote::cloud {
namespace {

constexpr std::string_view kRefreshPath = "/v1/auth/desktop/refresh";
constexpr std::string_view kSessionNotCleared = "Could not clear the Cloud session.";
constexpr std::string_view kNotConnectedForRefresh = "Connect to Quillarbor Cloud before refreshing account status.";

std::string session_text(std::string_view sentence) { return std::string(sentence); }

// Moves vault work off the coroutine's thread; a job that could not run reports the session as not
// accessible.
template <class Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> blocking(Job job) {
  return detail::on_blocking_pool(std::move(job), kSessionNotAccessible);
}

}  // namespace

std::chrono::nanoseconds boot_time_now() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// With expires_in 3600 the result is now + 3540 s; with 45 the lifetime is 0 and the result is
// now, which makes the token due at once.
std::chrono::nanoseconds CloudSessionService::use_until_after(std::uint64_t expires_in) const {
  const std::chrono::nanoseconds now = clock_();
  const std::uint64_t lifetime = expires_in > 60 ? expires_in - 60 : 0;
  // A lifetime past the clock's range keeps the token for as long as the clock can tell.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max() - now);
  // Compared in whole seconds before anything is added: a lifetime below `room` fits the signed
  // cast and cannot overflow the sum.
  if (lifetime >= static_cast<std::uint64_t>(room.count())) return std::chrono::nanoseconds::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(lifetime));
}

Result<std::optional<StoredCloudSession>, std::string> CloudSessionService::load_stored_session() {
  QZ_TRY(std::optional<std::string> session_json, vault_.read_stored_session_json());
  // Nothing stored is a success holding none, so callers can tell it from a vault that failed to
  // read.
  if (!session_json) return std::optional<StoredCloudSession>();
  auto session = read_stored_cloud_session(*session_json);
  if (!session) return fail(session_text("Stored Cloud session is invalid. Connect to Quillarbor Cloud again."));
  // Checked only after the record has been read: a version 2 text with the same fields is
  // unsupported, one lacking a field is already invalid above.
  if (session->version != 1) {
    return fail(session_text("Stored Cloud session is unsupported. Connect to Quillarbor Cloud again."));
  }
  return std::optional<StoredCloudSession>(std::move(*session));
}

Result<void, std::string> CloudSessionService::save_stored_session(const StoredCloudSession& session) {
  return vault_.store_session_json(encode_stored_cloud_session(session));
}

Result<void, std::string> CloudSessionService::fill_cache(CachedCloudSession session) {
  auto cache = cache_.lock();
  if (!cache) return fail(session_text(kCloudSessionNotRetained));
  **cache = std::move(session);
  return {};
}

boost::asio::awaitable<Result<std::string, std::string>> CloudSessionService::ensure_cloud_session() {
  auto refreshing = co_await refresh_lock_.lock();
  std::optional<StoredCloudSession> cached_session;
  {
    // This scope ends the cache lock before the vault read and the request; only the refresh lock
    // stays held across them.
    auto cache = cache_.lock();
    if (!cache) co_return fail(session_text(kSessionNotAccessible));
    // Subtracts the reuse margin on top of the 60 s already taken off at receipt: a 3600 s token
    // is reused for less than 3480 s. An entry primed from the vault has use_until in the past or
    // present, so its empty token is not returned.
    if (**cache && (**cache)->use_until - kTokenReuseMargin > clock_()) co_return (**cache)->access_token;
    if (**cache) cached_session = (**cache)->stored;
  }
  QZ_CO_TRY(std::optional<StoredCloudSession> stored, co_await blocking([this] { return load_stored_session(); }));
  // The cached session wins when both exist; the vault's is used only when the cache is empty.
  std::optional<StoredCloudSession> chosen = cached_session ? std::move(cached_session) : std::move(stored);
  if (!chosen) co_return fail(session_text(kNotConnected));
  QZ_CO_TRY(CloudEndpoints endpoints, endpoints_());

  QZ_CO_TRY(std::string body,
            co_await post_auth_call(endpoints, kRefreshPath, encode_refresh_request(chosen->refresh_token)));
  auto reply = read_exchange_response(body);
  if (!reply) co_return fail(session_text(kInvalidResponse));
  // The reply must belong to the account whose refresh token was sent. A mismatch returns before
  // the vault or the cache is changed.
  if (reply->auth_protocol_version != kAuthProtocolVersion || reply->access_token.empty() ||
      reply->refresh_token.empty() || reply->account.account_id != chosen->account.account_id) {
    co_return fail(session_text(kInvalidNativeSession));
  }
  // The 1 is the stored form's version, the one load_stored_session accepts, and is separate from
  // the protocol version checked above.
  StoredCloudSession refreshed{1, std::move(reply->refresh_token), std::move(reply->account)};
  // The job borrows `refreshed` from this coroutine's frame, so it may be moved into the cache
  // entry only after this await.
  QZ_CO_TRY_VOID(co_await blocking([this, &refreshed] { return save_stored_session(refreshed); }));
  // Copied first because the next statement moves the access token into the cache entry.
  std::string token = reply->access_token;
  CachedCloudSession cached{std::move(reply->access_token), std::move(refreshed), use_until_after(reply->expires_in)};
  auto filled = fill_cache(std::move(cached));
  if (!filled) co_return fail(std::move(filled).error());
  co_return token;
}

Result<CloudAccount, std::string> CloudSessionService::load_stored_cloud_identity() {
  auto cache = cache_.lock();
  if (!cache) return fail(session_text(kSessionNotAccessible));
  // A cached account is returned even when its token is due, since the identity does not depend on
  // the token.
  if (**cache) return (**cache)->stored.account;
  QZ_TRY(std::optional<StoredCloudSession> stored, load_stored_session());
  if (!stored) return fail(session_text(kNotConnected));
  // Copied before the stored session moves into the cache. That entry gets an empty token and the
  // current instant, so the next ensure_cloud_session call refreshes.
  CloudAccount account = stored->account;
  **cache = CachedCloudSession{"", std::move(*stored), clock_()};
  return account;
}

boost::asio::awaitable<Result<void, std::string>> CloudSessionService::adopt_signed_in_session(
    StoredCloudSession session, std::string access_token, std::uint64_t expires_in) {
  auto refreshing = co_await refresh_lock_.lock();
  QZ_CO_TRY_VOID(co_await blocking([this, &session] { return save_stored_session(session); }));
  CachedCloudSession cached{std::move(access_token), std::move(session), use_until_after(expires_in)};
  auto filled = fill_cache(std::move(cached));
  co_return filled;
}

boost::asio::awaitable<Result<void, std::string>> CloudSessionService::disconnect() {
  auto refreshing = co_await refresh_lock_.lock();
  // The vault goes first: if clearing it fails, the cache still matches what is stored.
  QZ_CO_TRY_VOID(co_await blocking([this] { return vault_.clear_stored_session_json(); }));
  co_return clear_cloud_access_session();
}

// Takes only the cache lock, so ordering against a refresh is up to the caller; disconnect holds
// the refresh lock around it.
Result<void, std::string> CloudSessionService::clear_cloud_access_session() {
  auto cache = cache_.lock();
  if (!cache) return fail(session_text(kSessionNotCleared));
  (*cache)->reset();
  return {};
}

Result<void, std::string> CloudSessionService::replace_cached_account(const CloudAccount& account) {
  auto cache = cache_.lock();
  if (!cache) return fail(session_text(kCloudSessionNotRetained));
  if (!**cache) return fail(session_text(kNotConnectedForRefresh));
  // Only the details of the same account may change here; another id would pair this refresh token
  // with a foreign account.
  if ((**cache)->stored.account.account_id != account.account_id) return fail(session_text(kInvalidNativeAccount));
  (**cache)->stored.account = account;
  // Writes the whole cached session, so the current refresh token is stored along with the new
  // account, still under the cache lock.
  return save_stored_session((**cache)->stored);
}

// Built on the first call and shared by later ones, so they all use one cache and one refresh
// lock.
CloudSessionService& process_cloud_session() {
  static CloudSessionService session(process_credential_vault(), &cloud_endpoints_from_environment, &boot_time_now);
  return session;
}

// Not a coroutine itself: it passes on the service's awaitable, which starts running when awaited.
boost::asio::awaitable<Result<std::string, std::string>> cloud_access_token() {
  return process_cloud_session().ensure_cloud_session();
}

}  // namespace qz::remote::cloud
