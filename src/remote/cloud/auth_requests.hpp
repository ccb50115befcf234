#pragma once
// The JSON bodies the desktop sends to /v1/auth/desktop/start, /exchange and
// /refresh, and the registration statement it signs. All compact, members in
// the listed order, strings escaped minimally (\" \\ \b \t \n \f \r, other
// control characters as \u00xx, everything else as its UTF-8 bytes).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_version.hpp"

namespace qz::remote::cloud {

inline constexpr std::uint8_t kAuthProtocolVersion = 1;
// The domain-separation label of the registration proof, agreed with the
// cloud: the start reply must echo it, and it prefixes the signed statement.
inline constexpr std::string_view kRegistrationProofDomain = "quillarbor-desktop-registration-v1";
static_assert(kRegistrationProofDomain.size() == 34);
inline constexpr std::string_view kDesktopDisplayName = "Quillarbor Desktop";
// A protocol constant of the cloud's device registry, whatever the desktop
// actually runs on.
inline constexpr std::string_view kRegistrationPlatform = "windows";
inline constexpr std::string_view kDesktopAppVersion = kApplicationVersion;

struct StartRequest {
  std::string code_challenge;
  std::string state;
  std::uint16_t loopback_port = 0;
  std::string callback_nonce;
  std::string presentation_hint;
};

struct DesktopRegistration {
  std::string challenge_id;
  std::string nonce;
  std::string identity_public_key;
  std::string proof;
};

struct ExchangeRequest {
  std::string transaction_id;
  std::string authorization_result;
  std::string state;
  std::string code_verifier;
  DesktopRegistration registration;
};

[[nodiscard]] std::string encode_start_request(const StartRequest& request);
[[nodiscard]] std::string encode_exchange_request(const ExchangeRequest& request);
[[nodiscard]] std::string encode_refresh_request(std::string_view refresh_token);

// The signed statement: keys in ascending byte order ("app_version" first,
// "proof_version" last), so the same inputs always give the same text.
[[nodiscard]] std::string desktop_registration_statement(std::string_view challenge_id, std::string_view nonce,
                                                         std::string_view identity_public_key,
                                                         std::string_view platform);

}  // namespace qz::remote::cloud
