/*
 * Runs one browser sign-in as a coroutine: connect_quillarbor_cloud goes as far as the browser's
 * answer, then complete_sign_in turns that answer into a stored session. StartedSignIn carries the
 * endpoints, start reply, verifier and state from the first half to the second. A process-wide
 * atomic flag admits one attempt at a time. The port, state and nonce must exist before the start
 * call, which sends them. The browser gets its page before the exchange, so a later failure shows
 * only in the coroutine's result.
 */
#include "remote/cloud/browser_sign_in.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <utility>

#include "core/utf8.hpp"
#include "remote/cloud/auth_requests.hpp"
#include "remote/cloud/browser_callback.hpp"
#include "remote/cloud/callback_listener.hpp"
#include "remote/cloud/cloud_http.hpp"
#include "remote/cloud/cloud_http_texts.hpp"
#include "remote/cloud/cloud_internal.hpp"
#include "remote/cloud/desktop_identity.hpp"
#include "remote/cloud_messages.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/digests.hpp"

namespace qz::remote::cloud {
namespace {

constexpr std::string_view kStartPath = "/v1/auth/desktop/start";
constexpr std::string_view kExchangePath = "/v1/auth/desktop/exchange";

// The local static is created on first use and is the same flag for every caller in the process.
std::atomic<bool>& sign_in_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Clears the flag however the attempt ends.
struct InProgressMark {
  InProgressMark() = default;
  // A copy would clear the flag in its own destructor while the attempt is still running.
  InProgressMark(const InProgressMark&) = delete;
  InProgressMark& operator=(const InProgressMark&) = delete;
  // The constructor does not set the flag; the exchange in connect_quillarbor_cloud does. A mark
  // may therefore be made only by the attempt that won the flag.
  ~InProgressMark() { sign_in_in_progress().store(false); }
};

std::string sign_in_text(std::string_view sentence) { return std::string(sentence); }

// Accepts one or more of A-Z a-z 0-9 - _, with no upper bound on length.
bool is_contract_nonce(std::string_view nonce) {
  if (nonce.empty()) return false;
  for (const char c : nonce) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// Outlives the wait for the browser. The verifier is kept here because the start call sends only
// its digest, and the exchange needs the original.
struct StartedSignIn {
  CloudEndpoints endpoints;
  StartResponse start;
  std::string code_verifier;
  std::string state;
};

// After the browser returned: registration, exchange, account, store.
boost::asio::awaitable<Result<CloudAccountSummary, std::string>> complete_sign_in(CloudSessionService& session,
                                                                                  const StartedSignIn& started,
                                                                                  const BrowserCallback& callback) {
  // Vault access may block, so it runs on the blocking pool and not on the caller's executor.
  QZ_CO_TRY(DesktopIdentity identity,
            co_await detail::on_blocking_pool([&session] { return load_or_create_desktop_identity(session.vault()); },
                                              "Could not access Cloud credentials."));
  const RegistrationChallenge& challenge = started.start.registration_challenge;
  // Filled by position: the first four members are all strings, so a swapped pair would still
  // compile. The order must follow ExchangeRequest.
  ExchangeRequest exchange{started.start.transaction_id, callback.authorization_result, callback.state,
                           started.code_verifier,
                           sign_desktop_registration(identity, challenge.challenge_id, challenge.nonce)};
  QZ_CO_TRY(std::string body,
            co_await post_auth_call(started.endpoints, kExchangePath, encode_exchange_request(exchange)));
  auto reply = read_exchange_response(body);
  // A body that cannot be read gets this text; one that reads but lacks a token or account id, or
  // has another version, gets the next.
  if (!reply) co_return fail(sign_in_text(kInvalidResponse));
  if (reply->auth_protocol_version != kAuthProtocolVersion || reply->access_token.empty() ||
      reply->refresh_token.empty() || reply->account.account_id.empty()) {
    co_return fail(sign_in_text(kInvalidNativeSession));
  }
  // Uses the new access token before anything is stored, so a failed fetch ends the attempt
  // without a session being adopted.
  QZ_CO_TRY(CloudAccount account,
            co_await fetch_cloud_account(started.endpoints, reply->access_token, reply->account.account_id));
  // Taken before the next line moves the account away.
  CloudAccountSummary summary = account_summary(account);
  StoredCloudSession stored{1, std::move(reply->refresh_token), std::move(account)};
  auto adopted =
      co_await session.adopt_signed_in_session(std::move(stored), std::move(reply->access_token), reply->expires_in);
  // The summary is returned only after the session has been adopted; a refusal there fails the
  // whole sign-in.
  if (!adopted) co_return fail(std::move(adopted).error());
  co_return summary;
}

}  // namespace

// `session` is held by reference across every suspension and must outlive the coroutine; the
// opener and the hint are taken by value and live in its frame.
boost::asio::awaitable<Result<CloudAccountSummary, std::string>> connect_quillarbor_cloud(
    CloudSessionService& session, BrowserOpener open_browser, std::optional<std::string> presentation_hint,
    SignInLimits limits) {
  // exchange returns the old value, so true means another attempt holds the flag. This return
  // comes before the mark exists; otherwise it would clear the other attempt's flag.
  if (sign_in_in_progress().exchange(true))
    co_return fail(sign_in_text("A Quillarbor Cloud sign-in is already in progress."));
  const InProgressMark mark;

  // Only an absent hint becomes "sign_in"; a present but empty one is refused.
  const std::string hint = presentation_hint.value_or("sign_in");
  if (hint != "sign_in" && hint != "sign_up")
    co_return fail(sign_in_text("Unsupported Quillarbor Cloud sign-in option."));

  // Reserved before the start call because the request body carries the port number.
  QZ_CO_TRY(CallbackListener listener, CallbackListener::reserve(co_await boost::asio::this_coro::executor));

  StartedSignIn started;
  // Three separate draws with three routes: the verifier stays here until the exchange, the state
  // comes back in the query, and the nonce comes back in the callback path.
  started.code_verifier = random_base64url(32);
  const std::string code_challenge = sha256_base64(started.code_verifier);
  started.state = random_base64url(32);
  const std::string callback_nonce = random_base64url(32);

  // Read once and kept, so the start call, the URL check and the exchange use the same endpoints.
  QZ_CO_TRY(started.endpoints, session.endpoints());
  const StartRequest start_request{code_challenge, started.state, listener.port(), callback_nonce, hint};
  QZ_CO_TRY(std::string start_body,
            co_await post_auth_call(started.endpoints, kStartPath, encode_start_request(start_request)));
  auto start = read_start_response(start_body);
  if (!start) co_return fail(sign_in_text(kInvalidResponse));
  // Checked before the browser opens, so an unsupported reply costs the user no sign-in, and no
  // challenge with another proof domain gets signed.
  if (start->auth_protocol_version != kAuthProtocolVersion ||
      start->registration_challenge.proof_domain != kRegistrationProofDomain ||
      !is_contract_nonce(start->registration_challenge.nonce)) {
    co_return fail(sign_in_text("Quillarbor Cloud returned an unsupported Desktop authentication contract."));
  }
  started.start = std::move(*start);
  // The URL comes from the reply, so it is checked before the system browser is given it.
  QZ_CO_TRY(WebUrl browser_url, check_browser_sign_in_url(started.endpoints, started.start.browser_url));

  auto opened =
      co_await detail::on_blocking_pool([&] { return open_browser(browser_url.text()); }, kCloudSignInPageNotOpened);
  if (!opened) co_return fail(sign_in_text(kCloudSignInPageNotOpened));

  // A nonce "ab" gives "/quillarbor/auth/callback/ab"; the request path must equal this exactly.
  const std::string expected_path = std::string(kCallbackPathPrefix) + callback_nonce;
  auto accepted = co_await listener.wait_for_callback_connection(limits.callback_wait);
  if (accepted.end == CallbackListener::WaitEnd::kTimedOut) {
    co_return fail(sign_in_text(
        "Quillarbor Cloud sign-in timed out. Confirm Windows Firewall allows Quillarbor to accept a local browser "
        "callback on 127.0.0.1, then try again."));
  }
  if (accepted.end == CallbackListener::WaitEnd::kFailed)
    co_return fail(sign_in_text("Could not receive the browser callback."));
  // The socket is filled only for kAccepted, the one end left after the two returns above.
  boost::asio::ip::tcp::socket& connection = *accepted.socket;

  // Tested before any byte is read from the peer.
  if (!is_loopback_peer(connection)) {
    std::string refused = callback_answer("403 Forbidden", kCallbackRefusedBody);
    co_await send_callback_answer(connection, std::move(refused));
    co_return fail(sign_in_text("The browser callback was not local."));
  }
  const CallbackRead read = co_await read_callback_request(connection, limits.callback_read);
  // A failed read or invalid UTF-8 ends the attempt without an HTTP answer; only a request that
  // reaches the parser and fails there gets the 400.
  if (read.end == CallbackReadEnd::kTimedOut) co_return fail(sign_in_text("The browser callback timed out."));
  if (read.end == CallbackReadEnd::kFailed) co_return fail(sign_in_text("Could not read the browser callback."));
  if (!is_valid_utf8(read.bytes)) co_return fail(sign_in_text(kBrowserCallbackMalformed));
  auto callback = parse_browser_callback(read.bytes, expected_path, started.state);
  if (!callback) {
    std::string refused = callback_answer("400 Bad Request", kCallbackRefusedBody);
    co_await send_callback_answer(connection, std::move(refused));
    co_return fail(std::move(callback).error());
  }

  // The browser's part is done once it has brought the authorization back:
  // it gets the page at once (the page says the desktop is completing the
  // connection), and the desktop finishes on its own; the outcome is the
  // command's answer, not the browser's.
  const auto account_page = cloud_account_page_url(started.endpoints);
  // A refused account page URL does not stop the sign-in; the page is then built with an empty
  // link.
  std::string answer = callback_answer("200 OK", signed_in_page(account_page ? account_page->text() : std::string()));
  co_await send_callback_answer(connection, std::move(answer));
  // Awaited here, not detached, because complete_sign_in holds references to locals of this frame.
  co_return co_await complete_sign_in(session, started, *callback);
}

}  // namespace qz::remote::cloud
