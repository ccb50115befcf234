#pragma once
// The account view's actions on the cloud session: read the signed-in
// account without network traffic, refresh it from the cloud, open the cloud
// account and devices pages, disconnect. Coroutines; vault work goes to the
// blocking pool, the browser is handed the URL there too.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "remote/cloud/browser_sign_in.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/cloud_session.hpp"

namespace qz::remote::cloud {

// None when not signed in; other failures (a damaged stored session, the
// vault's texts) are the call's.
boost::asio::awaitable<Result<std::optional<CloudAccountSummary>, std::string>> get_cloud_account(
    CloudSessionService& session);

// The account as the cloud has it now, stored in the cache and the vault.
boost::asio::awaitable<Result<CloudAccountSummary, std::string>> refresh_cloud_account(CloudSessionService& session);

// "Could not open Quillarbor Cloud in your browser." / the page URL's text.
boost::asio::awaitable<Result<void, std::string>> open_cloud_account_page(CloudSessionService& session,
                                                                          BrowserOpener open_browser);
// "Could not open Quillarbor Cloud Devices in your browser." / the page URL's text.
boost::asio::awaitable<Result<void, std::string>> open_cloud_devices_page(CloudSessionService& session,
                                                                          BrowserOpener open_browser);

// The stored session leaves the vault, then the cache empties; the desktop
// identity and the task-sync identities stay. Nothing goes to the cloud.
boost::asio::awaitable<Result<void, std::string>> disconnect_cloud(CloudSessionService& session);

}  // namespace qz::remote::cloud
