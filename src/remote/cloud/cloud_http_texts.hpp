/*
 * Sentences handed to callers as failure values, kept as compile-time views of literals that the
 * failing code copies into a std::string.
 */
#pragma once
// The failure texts shared by the desktop authentication calls.

#include <string_view>

namespace qz::remote::cloud {

inline constexpr std::string_view kConnectionNotPrepared = "Could not prepare the Quillarbor Cloud connection.";
inline constexpr std::string_view kCloudNotReached = "Quillarbor Cloud could not be reached.";
inline constexpr std::string_view kInvalidResponse = "Quillarbor Cloud returned an invalid response.";
// For a refresh reply that parses but fails the checks on protocol version, tokens or account id;
// one that does not parse gets kInvalidResponse.
inline constexpr std::string_view kInvalidNativeSession = "Quillarbor Cloud returned an invalid native session.";
inline constexpr std::string_view kInvalidNativeAccount = "Quillarbor Cloud returned an invalid native account.";
inline constexpr std::string_view kNotConnected = "Connect to Quillarbor Cloud before using collaboration.";
inline constexpr std::string_view kSessionNotAccessible = "Could not access the Cloud session.";

}  // namespace qz::remote::cloud
