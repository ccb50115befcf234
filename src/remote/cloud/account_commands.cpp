/*
 * Carries out the account view's actions as coroutines over a `CloudSessionService` that the
 * caller keeps alive until they finish. Reading the account uses the stored identity alone, while
 * a refresh goes on to the cloud and stores what it fetched. Both page actions share one helper
 * and differ in the URL function and the failure text they pass.
 */
#include "remote/cloud/account_commands.hpp"

#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "remote/cloud/cloud_http.hpp"
#include "remote/cloud/cloud_http_texts.hpp"
#include "remote/cloud/cloud_internal.hpp"

namespace qz::remote::cloud {
namespace {

// `not_opened` is a view kept across a suspension, so it must refer to text that outlives the
// coroutine; the callers here pass string literals.
boost::asio::awaitable<Result<void, std::string>> open_page(CloudSessionService& session, BrowserOpener open_browser,
                                                            Result<WebUrl, std::string> (*page)(const CloudEndpoints&),
                                                            std::string_view not_opened) {
  QZ_CO_TRY(CloudEndpoints endpoints, session.endpoints());
  QZ_CO_TRY(WebUrl url, page(endpoints));
  // The job may capture locals by reference because this coroutine stays suspended, with its frame
  // alive, until the job is done.
  auto joined = co_await rt::run_blocking([&] { return open_browser(url.text()); });
  // Two failures share one text: the pool job not completing, and the opener reporting an error.
  // Endpoint and URL errors have already returned with their own texts.
  if (!joined.has_value() || !joined->has_value()) co_return fail(std::string(not_opened));
  co_return Result<void, std::string>();
}

}  // namespace

boost::asio::awaitable<Result<std::optional<CloudAccountSummary>, std::string>> get_cloud_account(
    CloudSessionService& session) {
  auto account = co_await detail::on_blocking_pool([&session] { return session.load_stored_cloud_identity(); },
                                                   kSessionNotAccessible);
  if (!account) {
    // Being signed out is told apart by its error text and becomes an empty success.
    if (account.error() == kNotConnected) co_return std::optional<CloudAccountSummary>();
    co_return fail(std::move(account).error());
  }
  co_return std::optional<CloudAccountSummary>(account_summary(*account));
}

boost::asio::awaitable<Result<CloudAccountSummary, std::string>> refresh_cloud_account(CloudSessionService& session) {
  // The stored identity comes first because the fetch below needs its account id. Unlike in
  // `get_cloud_account`, being signed out is a failure here.
  QZ_CO_TRY(CloudAccount known,
            co_await detail::on_blocking_pool([&session] { return session.load_stored_cloud_identity(); },
                                              kSessionNotAccessible));
  QZ_CO_TRY(std::string token, co_await session.ensure_cloud_session());
  QZ_CO_TRY(CloudEndpoints endpoints, session.endpoints());
  QZ_CO_TRY(CloudAccount fetched, co_await fetch_cloud_account(endpoints, std::move(token), known.account_id));
  // The summary is returned only once the fetched account is stored; if storing fails, the caller
  // gets that error although the fetch succeeded.
  QZ_CO_TRY_VOID(co_await detail::on_blocking_pool([&] { return session.replace_cached_account(fetched); },
                                                   kSessionNotAccessible));
  co_return account_summary(fetched);
}

boost::asio::awaitable<Result<void, std::string>> open_cloud_account_page(CloudSessionService& session,
                                                                          BrowserOpener open_browser) {
  // Not a coroutine itself: it hands back the helper's awaitable, whose frame owns the moved
  // opener.
  return open_page(session, std::move(open_browser), &cloud_account_page_url,
                   "Could not open Quillarbor Cloud in your browser.");
}

boost::asio::awaitable<Result<void, std::string>> open_cloud_devices_page(CloudSessionService& session,
                                                                          BrowserOpener open_browser) {
  return open_page(session, std::move(open_browser), &cloud_devices_page_url,
                   "Could not open Quillarbor Cloud Devices in your browser.");
}

boost::asio::awaitable<Result<void, std::string>> disconnect_cloud(CloudSessionService& session) {
  return session.disconnect();
}

}  // namespace qz::remote::cloud
