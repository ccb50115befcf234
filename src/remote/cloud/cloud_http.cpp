/*
 * Sends one JSON request over the HTTP engine and turns the outcome into a reply or a failure
 * sentence. send_cloud_request runs the exchange and passes a refused status on as a reply; the
 * POST and the account GET build on it and turn statuses outside 200-299 into failures. The
 * account GET then parses the body and compares the account id before it hands the account back.
 */
#include "remote/cloud/cloud_http.hpp"

#include <utility>
#include <vector>

#include "platform/http/async_exchange.hpp"
#include "remote/cloud/cloud_http_texts.hpp"

namespace qz::remote::cloud {
namespace {

constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;
constexpr std::string_view kAccountPath = "/v1/auth/desktop/account";

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

// The strings are taken by value so that the coroutine frame owns them across its suspensions.
boost::asio::awaitable<Result<CloudReply, std::string>> send_cloud_request(std::string method, std::string url,
                                                                           std::optional<std::string> json_body,
                                                                           std::optional<std::string> bearer) {
  http::ExchangeRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.protocols = "http,https";
  // Both limits get the same 30 s, so a slow connect uses up time of the whole exchange instead of
  // adding to it.
  request.connect_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kCloudRequestLimit);
  request.total_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kCloudRequestLimit);
  request.headers.push_back({"Accept", "application/json"});
  if (json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(*json_body);
  }
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
  auto exchange = co_await http::open_exchange(std::move(request));
  if (!exchange) co_return fail(std::string(kCloudNotReached));
  CloudReply reply{exchange->head().status, {}};
  // A refused status returns with its body unread and empty: a 404 is a successful Result here,
  // and callers must test the status.
  if (!is_success(reply.status)) co_return reply;
  auto body = co_await exchange->read_body(kMaxReplyBytes);
  // A reply longer than 1048576 bytes counts as unreadable, so no cut-off JSON reaches a parser.
  if (!body || body->truncated) co_return fail(std::string(kInvalidResponse));
  reply.body = std::move(body->bytes);
  co_return reply;
}

// `endpoints` and `path` are not copied, so the caller must keep both alive until the awaited call
// has built its URL.
boost::asio::awaitable<Result<std::string, std::string>> post_auth_call(const CloudEndpoints& endpoints,
                                                                        std::string_view path, std::string body) {
  QZ_CO_TRY(CloudReply reply,
            co_await send_cloud_request("POST", endpoints.api_url(path), std::move(body), std::nullopt));
  if (!is_success(reply.status)) {
    co_return fail("Quillarbor Cloud rejected the request (HTTP " + std::to_string(reply.status) + ").");
  }
  co_return std::move(reply.body);
}

std::string account_fetch_refused_text(std::uint16_t status) {
  std::string_view hint = "Try again shortly.";
  // Later matches replace the default hint: 500 keeps "Try again shortly.", 401 asks for a new
  // sign-in.
  if (status == 401) hint = "Sign in to Quillarbor Cloud again, then retry.";
  if (status == 503) hint = "Quillarbor Cloud is temporarily unavailable. Try again shortly.";
  return "Quillarbor Cloud could not refresh account status (HTTP " + std::to_string(status) + "). " +
         std::string(hint);
}

Result<CloudAccount, std::string> require_expected_account(std::string_view expected_account_id, CloudAccount account) {
  // Without the empty test, an empty expected id would match a reply whose id is empty too.
  if (account.account_id.empty() || account.account_id != expected_account_id) {
    return fail(std::string(kInvalidNativeAccount));
  }
  return account;
}

boost::asio::awaitable<Result<CloudAccount, std::string>> fetch_cloud_account(const CloudEndpoints& endpoints,
                                                                              std::string access_token,
                                                                              std::string expected_account_id) {
  QZ_CO_TRY(CloudReply reply,
            co_await send_cloud_request("GET", endpoints.api_url(kAccountPath), std::nullopt, std::move(access_token)));
  if (!is_success(reply.status)) co_return fail(account_fetch_refused_text(reply.status));
  auto identity = read_account_identity_response(reply.body);
  if (!identity) co_return fail(std::string(kInvalidResponse));
  co_return require_expected_account(expected_account_id, std::move(identity->account));
}

}  // namespace qz::remote::cloud
