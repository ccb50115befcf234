// The primitives against their published test vectors, and the board epoch
// key against the vector every device must reproduce.

#include <gtest/gtest.h>

#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/crypto_test_support.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"
#include "remote/task_share/crypto/frames.hpp"

namespace qz::remote {
namespace {

using testing::from_hex;
using testing::key_from_hex;
using testing::to_hex;

// The view borrows the bytes. Passing a temporary key is fine within one expression, as in the
// calls below, because to_hex copies the digits out before the temporary ends.
std::string_view as_view(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(TaskSyncKnownAnswers, XChaChaPoly1305DraftA31) {
  // The key is 80 81 .. 9f, written as a starting byte.
  const Key32 key = testing::counting_key(0x80);
  FrameNonce nonce{};
  const std::string nonce_bytes = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  // The nonce is fixed here, through the sealing function that takes one, because a random nonce
  // could not reproduce a published ciphertext.
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  const std::string aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  auto frame = seal_task_sync_frame(key, nonce, aad, plaintext, TaskSyncFrameKind::kData);
  ASSERT_TRUE(frame.has_value());
  auto bytes = decode_task_sync_base64url(*frame, "ciphertext frame");
  ASSERT_TRUE(bytes.has_value());
  // The frame starts with its 24 nonce bytes, which the published answer does not include. What
  // remains is the 114 bytes of ciphertext followed by the 16-byte tag, 130 bytes or 260 hex
  // digits.
  EXPECT_EQ(
      to_hex(bytes->substr(24)),
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
      "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812"
      "f615c68b13b52ec0875924c1c7987947deafd8780acf49");
  EXPECT_EQ(open_task_sync_frame(key, aad, *frame, TaskSyncFrameKind::kData), plaintext);
}

TEST(TaskSyncKnownAnswers, X25519Rfc7748Section61AndTheSmallOrderRefusal) {
  const Key32 alice = key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key32 bob = key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(to_hex(as_view(x25519_public_key(alice))),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const PublicKey32 bob_public = x25519_public_key(bob);
  EXPECT_EQ(to_hex(as_view(bob_public)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Uses the public key computed above and not one copied from the standard, so the agreement is
  // tested on this code's own output.
  auto shared = x25519_shared_secret(alice, bob_public);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(to_hex(shared->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  const PublicKey32 zero{};
  EXPECT_FALSE(x25519_shared_secret(alice, zero).has_value());
}

// Each vector goes through key derivation, signing and verifying, and is then turned into a
// signature that must fail. Ed25519 signing is deterministic, which is why the signature can be
// compared byte for byte.
TEST(TaskSyncKnownAnswers, Ed25519Rfc8032Tests1And2AndUnreducedScalar) {
  struct Case {
    std::string_view secret, public_key, message, signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
  };
  // L, the order of the main subgroup, little-endian.
  const std::string order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  for (const Case& c : cases) {
    const Key32 seed = key_from_hex(c.secret);
    const std::string message = from_hex(c.message);
    const PublicKey32 public_key = ed25519_public_key(seed);
    EXPECT_EQ(to_hex(as_view(public_key)), c.public_key);
    // Kept mutable because the addition below rewrites its second half; the checks on the genuine
    // signature have to come first.
    Signature64 signature = ed25519_sign(seed, message);
    EXPECT_EQ(to_hex(as_view(signature)), c.signature);
    EXPECT_TRUE(is_valid_ed25519_public_key(public_key));
    EXPECT_TRUE(ed25519_verify(public_key, signature, message));
    // S + L is the same scalar modulo L, but not reduced: refused.
    unsigned carry = 0;
    // Bytes 32 to 63 hold S, little-endian, so the addition runs from the lowest byte upwards and
    // hands on the carry. In the first vector 5f + ed is 14c, which leaves 4c and carries 1; then
    // b8 + d3 + 1 is 18c, which leaves 8c and carries 1 again. S is below L and L is below 2^253,
    // so the sum fits in 32 bytes and nothing is carried out at the end.
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned sum = signature[32 + i] + static_cast<unsigned char>(order[i]) + carry;
      signature[32 + i] = static_cast<unsigned char>(sum & 0xFFU);
      carry = sum >> 8U;
    }
    // If this verified, anyone could turn a signature into a second, different one for the same
    // message without the seed.
    EXPECT_FALSE(ed25519_verify(public_key, signature, message));
  }
}

// R = B, S = 1 "verifies" any message under the identity key with a
// verifier that skips the key checks; here the key is refused and the
// signature fails.
TEST(TaskSyncKnownAnswers, IdentityKeyForgeryIsRefused) {
  const std::string identity = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  // The first row is R and the second is S, little-endian like the scalar above, so its leading 01
  // means 1.
  const std::string forged = from_hex(
      "5866666666666666666666666666666666666666666666666666666666666666"
      "0100000000000000000000000000000000000000000000000000000000000000");
  const auto* key = reinterpret_cast<const unsigned char*>(identity.data());
  const auto* signature = reinterpret_cast<const unsigned char*>(forged.data());
  EXPECT_FALSE(is_valid_ed25519_public_key(std::span<const unsigned char, 32>(key, 32)));
  EXPECT_FALSE(ed25519_verify(std::span<const unsigned char, 32>(key, 32),
                              std::span<const unsigned char, 64>(signature, 64), "any message"));
}

// The published output of this case has 42 bytes. The function returns 32, exactly one SHA-256
// block, so the expected text is the first 32 bytes of that output.
TEST(TaskSyncKnownAnswers, HkdfRfc5869Case1FirstBlock) {
  const std::string ikm(22, '\x0b');
  const std::string salt = from_hex("000102030405060708090a0b0c");
  const std::string info = from_hex("f0f1f2f3f4f5f6f7f8f9");
  // The spans only point into the strings, so ikm and salt are named variables that outlive the
  // call.
  const auto span_of = [](const std::string& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  const Key32 okm = hkdf_sha256_32(span_of(ikm), span_of(salt), info);
  EXPECT_EQ(to_hex(okm.view()), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(TaskSyncKnownAnswers, DigestTextOfTheEmptyInput) {
  // This digest contains both - and _, so it also pins the URL alphabet, and its 43 characters
  // show that no padding is written.
  EXPECT_EQ(sha256_base64(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

// Fixes the derivation for one root, board and epoch. A change to the salt, the info or the way
// the inputs are joined would change this key, and devices that derive it differently could not
// open each other's frames.
TEST(TaskSyncKnownAnswers, BoardEpochKeyVector) {
  auto key = derive_board_epoch_key(testing::counting_key(0), "0f8fad5b-d9cb-469f-a165-70867728950e", 1);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(key->view()), "5cb7646040e9595246d32cd936a5f1df076aa35b8db327e3f85a7a330b526106");
}

// The epoch key from the project root and the frame key from the epoch key.
TEST(TaskSyncKnownAnswers, EpochKeyBoundsAndBindings) {
  const Key32 root = testing::counting_key(0);
  const std::string board = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Both derivations have the same signature, so one loop holds them to the same bounds. The root
  // simply stands in as the input key for the second, which normally takes an epoch key.
  for (auto* derive : {&derive_board_epoch_key, &derive_epoch_frame_key}) {
    EXPECT_TRUE(derive(root, board, 9007199254740991ULL).has_value());
    // These lie just outside the range on either side: 0 is below the first epoch, and
    // 9007199254740992 is 2^53, one above the largest epoch accepted above.
    for (std::uint64_t epoch : {0ULL, 9007199254740992ULL}) {
      EXPECT_EQ(derive(root, board, epoch).error(), "Task-sync key epoch is outside the uint53 range.");
    }
    // Uppercase digits, missing hyphens, braces and the nil UUID are refused and not normalised,
    // so one board cannot be named by two texts that lead to different keys.
    for (std::string_view project : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                                     "{0f8fad5b-d9cb-469f-a165-70867728950e}", "00000000-0000-0000-0000-000000000000"}) {
      EXPECT_EQ(derive(root, project, 1).error(), "Task-sync identifiers must be canonical lowercase UUIDs.");
    }
    // Changing the epoch or the board alone must give another key, which shows that both enter the
    // derivation.
    const Key32 first = *derive(root, board, 1);
    EXPECT_NE(first, *derive(root, board, 2));
    EXPECT_NE(first, *derive(root, "7c9e6679-7425-40de-944b-e07fc1f90ae7", 1));
  }
}

}  // namespace
}  // namespace qz::remote
