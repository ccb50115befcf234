#pragma once
// The desktop authentication calls on the wire: one request per call, 30 s
// for the whole exchange, no redirect followed, replies capped at 1 MiB. JSON
// bodies go out with Content-Type: application/json; a bearer token travels
// only in the Authorization header and is never logged or quoted in a
// failure. Coroutines: they wait on the HTTP engine, not on a thread.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/cloud/cloud_endpoints.hpp"
#include "remote/cloud/cloud_records.hpp"

namespace qz::remote::cloud {

inline constexpr std::chrono::seconds kCloudRequestLimit{30};

struct CloudReply {
  std::uint16_t status = 0;
  std::string body;
};

// One request. No answer (connect failure, time limit) fails with
// "Quillarbor Cloud could not be reached."; a body that cannot be read
// whole with "Quillarbor Cloud returned an invalid response."; every status
// is a reply.
boost::asio::awaitable<Result<CloudReply, std::string>> send_cloud_request(std::string method, std::string url,
                                                                           std::optional<std::string> json_body,
                                                                           std::optional<std::string> bearer);

// POST of a JSON body to base + `path`. A status outside 200-299 fails with
// "Quillarbor Cloud rejected the request (HTTP <status>)."; on success the body.
boost::asio::awaitable<Result<std::string, std::string>> post_auth_call(const CloudEndpoints& endpoints,
                                                                        std::string_view path, std::string body);

// GET base + /v1/auth/desktop/account with the token, the account checked
// against `expected_account_id`. A status outside 200-299 fails with
// "Quillarbor Cloud could not refresh account status (HTTP <status>). <hint>",
// the hint naming a 401 and a 503; a body that does not read with
// "Quillarbor Cloud returned an invalid response."; another account with
// "Quillarbor Cloud returned an invalid native account.".
boost::asio::awaitable<Result<CloudAccount, std::string>> fetch_cloud_account(const CloudEndpoints& endpoints,
                                                                              std::string access_token,
                                                                              std::string expected_account_id);

// The account when its id is not empty and equals `expected_account_id` byte
// for byte; otherwise "Quillarbor Cloud returned an invalid native account.".
[[nodiscard]] Result<CloudAccount, std::string> require_expected_account(std::string_view expected_account_id,
                                                                         CloudAccount account);

// The text of a status the account fetch refuses.
[[nodiscard]] std::string account_fetch_refused_text(std::uint16_t status);

}  // namespace qz::remote::cloud
