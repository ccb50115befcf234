#pragma once
// The browser's return to the sign-in listener: the request text checked
// against the attempt's own callback path (with its nonce) and state, and the
// answers the browser gets.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::remote::cloud {

inline constexpr std::string_view kCallbackPathPrefix = "/quillarbor/auth/callback/";

struct BrowserCallback {
  std::string authorization_result;
  std::string state;
};

// One GET request line with version HTTP/1.1, a target without "#" on
// exactly `expected_path`, a query of exactly "authorization_result" (1 to
// 256 of A-Z a-z 0-9 - _) and "state" (equal to `expected_state`, compared in
// constant time). A wrong path fails with "The browser callback was not for
// this sign-in request."; every other fault with "The browser callback was
// malformed.".
[[nodiscard]] Result<BrowserCallback, std::string> parse_browser_callback(std::string_view request,
                                                                          std::string_view expected_path,
                                                                          std::string_view expected_state);

// One complete HTTP/1.1 answer: `status` ("200 OK"), the page headers
// (HTML, no-store, the closed content security policy, no referrer,
// nosniff, Content-Length, Connection: close), an empty line, `body`.
[[nodiscard]] std::string callback_answer(std::string_view status, std::string_view body);

// The plain body of a refused callback.
inline constexpr std::string_view kCallbackRefusedBody = "Sign-in could not be completed.";

// The self-contained page that tells the user the sign-in succeeded, with a
// link to `account_page_url`.
[[nodiscard]] std::string signed_in_page(std::string_view account_page_url);

}  // namespace qz::remote::cloud
