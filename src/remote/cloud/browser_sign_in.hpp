#pragma once
// connect_quillarbor_cloud: signs this desktop in to the cloud account through
// the browser (PKCE S256 and a loopback callback), registering the desktop
// by proving its identity key, and returns the account.
//
// Order: the process-wide in-progress flag (cleared on every exit,
// cancellation included); the option; the callback port; verifier, state and
// callback nonce; POST /v1/auth/desktop/start and its contract check; the
// browser URL check; the browser; the wait for the callback (300 s), its peer,
// one read (10 s), its parse. The browser's connection then stays open while
// the registration is signed, the exchange posted, the account fetched and the
// session stored (each request bounded by its 30 s limit), and only then gets
// the success page, or a 200 page saying the sign-in could not be completed.
// A failing step stores nothing; a desktop identity created on the way stays.
// Coroutine on the caller's executor; vault work goes to the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/cloud_session.hpp"

namespace qz::remote::cloud {

// Hands a URL to the system browser; the failure's text is not shown.
using BrowserOpener = std::function<Result<void, std::string>(std::string_view url)>;

struct SignInLimits {
  std::chrono::milliseconds callback_wait{std::chrono::seconds(300)};
  std::chrono::milliseconds callback_read{std::chrono::seconds(10)};
};

boost::asio::awaitable<Result<CloudAccountSummary, std::string>> connect_quillarbor_cloud(
    CloudSessionService& session, BrowserOpener open_browser, std::optional<std::string> presentation_hint,
    SignInLimits limits = {});

}  // namespace qz::remote::cloud
