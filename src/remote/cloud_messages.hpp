#pragma once
// Failure texts of the cloud account connection.

#include <string_view>

namespace qz::remote {

// The lock holding the cloud session is poisoned.
inline constexpr std::string_view kCloudSessionNotRetained = "Could not retain the Cloud session.";
// The browser's sign-in callback cannot be parsed (the parser's own text is dropped).
inline constexpr std::string_view kBrowserCallbackMalformed = "The browser callback was malformed.";
// Opening the browser failed (its own text is dropped).
inline constexpr std::string_view kCloudSignInPageNotOpened = "Could not open the Quillarbor Cloud sign-in page.";

}  // namespace qz::remote
