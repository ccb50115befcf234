#pragma once
// This desktop's identity: an Ed25519 key pair from a 32-byte seed kept in
// the credential vault as unpadded base64url text, created on the first
// sign-in and kept across sign-outs, so every sign-in registers the same
// public key. Blocking (the vault).

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/cloud/auth_requests.hpp"
#include "remote/cloud/credential_vault.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote::cloud {

struct DesktopIdentity {
  Key32 seed;
  std::string public_key;  // unpadded base64url, 43 characters
};

// The stored identity, or a new one stored first (a failed store returns its
// failure and the seed is dropped). A stored text that is not unpadded
// base64url of exactly 32 bytes: "Stored Desktop identity is invalid. Remove
// the Cloud account and connect again." (the text is left as it is).
[[nodiscard]] Result<DesktopIdentity, std::string> load_or_create_desktop_identity(CredentialVault& vault);

// The registration of one sign-in: the statement over the challenge signed
// after the proof-domain label.
[[nodiscard]] DesktopRegistration sign_desktop_registration(const DesktopIdentity& identity,
                                                            std::string_view challenge_id, std::string_view nonce);

// Unpadded base64url of `count` bytes from the system's secure random source.
[[nodiscard]] std::string random_base64url(std::size_t count);

}  // namespace qz::remote::cloud
