#pragma once
// Masking the user information of URLs in a text (git's error output, a
// clone address) before it is logged or shown.

#include <string>
#include <string_view>

namespace qz::utils {

// Every "scheme://userinfo@" becomes "scheme://***@". The user information
// runs to the last "@" of the authority (which ends at "/" or white space),
// so a password holding "@" leaves no tail behind. Nothing else changes.
[[nodiscard]] std::string mask_url_credentials(std::string_view text);

}  // namespace qz::utils
