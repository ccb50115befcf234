/*
 * Follows the desktop's long-lived signing identity from the credential vault to the proof it
 * sends the cloud. Each vault here sits on an in-memory store, so what one call saves the next
 * call can read back. The first test plants a known seed and traces it through the public key, the
 * signed registration and the exchange request that carries it. The second starts from a missing
 * seed, then from damaged ones, then from a store that refuses the write.
 */
#include "remote/cloud/desktop_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "support/memory_credential_store.hpp"

namespace qz::remote::cloud {
namespace {

// Each pair of digits becomes one byte, so "9d61" gives 0x9d and 0x61. The i + 1 bound drops a
// lone last digit.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// RFC 8032 test 1: the stored seed gives the vector's public key, and a
// signature over the label and statement verifies with it.
TEST(DesktopIdentity, UsesTheStoredSeedAndSignsTheStatement) {
  auto store = std::make_shared<qz::testing::MemoryCredentialStore>();
  CredentialVault vault(store);
  const std::string seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(vault.store_desktop_identity(base64url_encode(std::string_view(seed))).has_value());
  auto identity = load_or_create_desktop_identity(vault);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(
      identity->public_key,
      base64url_encode(std::string_view(from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"))));

  // The nonce holds a quote mark, so the statement must escape it: n"1 appears as n\"1 in the
  // expected JSON.
  const DesktopRegistration registration = sign_desktop_registration(*identity, "ch-1", "n\"1");
  const std::string statement = desktop_registration_statement("ch-1", "n\"1", identity->public_key, "windows");
  // The signature covers exact bytes, so the whole text is compared, including its alphabetical
  // key order.
  EXPECT_EQ(
      statement,
      R"({"app_version":"1.35.0","challenge_id":"ch-1","display_name":"Quillarbor Desktop","identity_public_key":")" +
          identity->public_key + R"(","nonce":"n\"1","platform":"windows","proof_version":1})");
  auto key = decode_key_32(identity->public_key, "key");
  auto signature = decode_task_sync_base64url(registration.proof, "proof");
  ASSERT_TRUE(key.has_value() && signature.has_value());
  // An Ed25519 signature has 64 bytes, and the fixed-size span below needs that many, so a wrong
  // size must end the test here.
  ASSERT_EQ(signature->size(), 64u);
  EXPECT_TRUE(ed25519_verify(
      key->bytes(), std::span<const unsigned char, 64>(reinterpret_cast<const unsigned char*>(signature->data()), 64),
      std::string(kRegistrationProofDomain) + statement));

  const std::string exchange = encode_exchange_request({"tx", "ar", "st", "cv", registration});
  EXPECT_THAT(exchange, ::testing::HasSubstr(R"("desktop_registration":{"proof_version":1,"challenge_id":"ch-1",)"));
  EXPECT_THAT(exchange, ::testing::EndsWith(R"(","proof":")" + registration.proof + "\"}}"));
}

// A missing identity is created and stored once; a stored text that is not
// canonical base64url of 32 bytes is refused and left as it is.
TEST(DesktopIdentity, CreatesOnceAndRefusesDamagedSeeds) {
  auto store = std::make_shared<qz::testing::MemoryCredentialStore>();
  CredentialVault vault(store);
  auto created = load_or_create_desktop_identity(vault);
  ASSERT_TRUE(created.has_value());
  auto stored = vault.read_desktop_identity();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  // 32 bytes make 43 base64url characters without padding: 30 bytes give 40, and the last two give
  // 3.
  EXPECT_EQ((*stored)->size(), 43u);
  EXPECT_EQ(load_or_create_desktop_identity(vault)->public_key, created->public_key);

  const std::string good = **stored;
  // "+" and "/" belong to plain base64, not to the URL alphabet. The 31-byte value decodes, but is
  // one byte short.
  for (const std::string& damaged : {good.substr(0, 42) + "+", good.substr(0, 42) + "/",
                                     base64url_encode(std::string_view(std::string(31, 'x'))), std::string("")}) {
    SCOPED_TRACE(damaged);
    CredentialVault other(std::make_shared<qz::testing::MemoryCredentialStore>());
    ASSERT_TRUE(other.store_desktop_identity(damaged).has_value());
    EXPECT_EQ(load_or_create_desktop_identity(other).error(),
              "Stored Desktop identity is invalid. Remove the Cloud account and connect again.");
    EXPECT_EQ(other.read_desktop_identity().value(), std::optional<std::string>(damaged));
  }

  auto fresh_store = std::make_shared<qz::testing::MemoryCredentialStore>();
  CredentialVault fresh(fresh_store);
  // When the save fails the caller gets no identity, so no key is used that the next start could
  // not load.
  fresh_store->fail_next_writes(1);
  EXPECT_EQ(load_or_create_desktop_identity(fresh).error(),
            "Could not save Cloud credentials in secure system storage.");
  EXPECT_EQ(fresh.read_desktop_identity().value(), std::nullopt);
}

}  // namespace
}  // namespace qz::remote::cloud
