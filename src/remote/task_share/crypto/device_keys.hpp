#pragma once
// Ed25519 and X25519 on libsodium. Verification is libsodium's
// crypto_sign_verify_detached (cofactorless, S below the group order) after
// crypto_core_ed25519_is_valid_point, which refuses small-order and
// non-canonical keys; OpenSSL's Ed25519 verify accepts R = B, S = 1 for any
// message under the identity key and is never used here.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

using PublicKey32 = std::array<unsigned char, 32>;
using Signature64 = std::array<unsigned char, 64>;

// The public key of an Ed25519 seed.
[[nodiscard]] PublicKey32 ed25519_public_key(const Key32& seed);

// RFC 8032 deterministic signature of `message` under the seed's key; the
// expanded secret is wiped.
[[nodiscard]] Signature64 ed25519_sign(const Key32& seed, std::string_view message);

// A point of the main subgroup, canonically encoded and not of small order.
// The subgroup check costs about as much as a verification, and a board's
// operations come from a few devices: keys found valid are remembered for
// the life of the process (up to 1024 of them; a leaf lock held for one set
// operation), keys found invalid never are.
[[nodiscard]] bool is_valid_ed25519_public_key(std::span<const unsigned char, 32> key);

[[nodiscard]] bool ed25519_verify(std::span<const unsigned char, 32> key, std::span<const unsigned char, 64> signature,
                                  std::string_view message);

// The X25519 public key of a wrapping secret.
[[nodiscard]] PublicKey32 x25519_public_key(const Key32& secret);

// X25519(secret, peer); nothing when the result is all zeros (a small-order
// peer key).
[[nodiscard]] std::optional<Key32> x25519_shared_secret(const Key32& secret, std::span<const unsigned char, 32> peer);

}  // namespace qz::remote
