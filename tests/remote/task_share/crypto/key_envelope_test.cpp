/*
 * Follows an epoch key from one device to another: the sender derives a key shared with the
 * recipient, seals the epoch key in a frame, and signs the header facts together with the frame's
 * hash. The recipient checks signature and hash, derives the same shared key and reads the
 * plaintext. The tests change one input at a time, and the expected error text shows which of
 * these steps stops it. Devices and keys come from one fixture and are fixed, so failures do not
 * depend on random keys.
 */
#include "remote/task_share/crypto/key_envelope.hpp"

#include <gtest/gtest.h>

#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/crypto_test_support.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/digests.hpp"

namespace qz::remote {
namespace {

constexpr std::string_view kEnvelopeBoard = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOtherEnvelopeBoard = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kEnvelopeDeviceA = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr std::string_view kEnvelopeDeviceB = "886313e1-3b8a-4372-9b90-0c9aee199e5d";
constexpr std::string_view kEnvelopeDeviceC = "a8098c1a-f86e-41d2-8a3b-2c5cfd0e4e7b";

// One party of an exchange. The wrapping secret is its X25519 half, used to agree on a key, and
// the signing seed its Ed25519 half, used to sign; the two are independent.
struct Device {
  std::string id;
  Key32 wrapping_secret;
  Key32 signing_seed;
  // Derives the public halves afresh from the secrets and encodes them as base64url, the form in
  // which the envelope functions take a peer's keys.
  [[nodiscard]] EnvelopeSenderKeys public_keys() const {
    return {base64url_encode(x25519_public_key(wrapping_secret)), base64url_encode(ed25519_public_key(signing_seed))};
  }
};

// Each secret counts up from a different first byte, so no two devices share a key and none of
// them equals the epoch key.
class KeyEnvelopeTest : public ::testing::Test {
 protected:
  Device a_{std::string(kEnvelopeDeviceA), testing::counting_key(10), testing::counting_key(20)};
  Device b_{std::string(kEnvelopeDeviceB), testing::counting_key(30), testing::counting_key(40)};
  Device c_{std::string(kEnvelopeDeviceC), testing::counting_key(50), testing::counting_key(60)};
  Key32 epoch_key_ = testing::counting_key(99);

  // The recipient comes before the sender, in the header as in the arguments here. The final 1 is
  // the schema, and a header with schema 2 is refused.
  static KeyEnvelopeHeader header(std::string_view board, const Device& recipient, const Device& sender,
                                  std::uint64_t epoch = 1) {
    return {std::string(board), recipient.id, sender.id, epoch, 1};
  }

  SealedKeyEnvelope seal_a_to_b() {
    auto sealed = seal_epoch_key_envelope(a_.wrapping_secret, a_.signing_seed, b_.public_keys().wrapping_public_key,
                                          header(kEnvelopeBoard, b_, a_), epoch_key_);
    // The ASSERT macros return without a value, so a helper that returns an envelope has to use
    // EXPECT.
    EXPECT_TRUE(sealed.has_value());
    return *sealed;
  }
};

TEST_F(KeyEnvelopeTest, OnlyTheAddressedDeviceOpensWithTheSignedFacts) {
  const SealedKeyEnvelope envelope = seal_a_to_b();
  // 64 signature bytes are 86 characters of unpadded base64url.
  EXPECT_EQ(envelope.signature.size(), 86U);
  EXPECT_EQ(envelope.ciphertext_hash, sha256_base64(envelope.frame));
  auto opened = open_epoch_key_envelope(b_.wrapping_secret, a_.public_keys(), header(kEnvelopeBoard, b_, a_), envelope);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, epoch_key_);

  constexpr std::string_view kUnverified = "Task-sync signature verification failed.";
  // Holds the secrets of a_ under another id, so the case built from it differs from the good
  // envelope in the sender id alone.
  Device d{"f47ac10b-58cc-4372-a567-0e02b2c3d479", a_.wrapping_secret, a_.signing_seed};
  SealedKeyEnvelope one_off = envelope;
  // A and Q stand for 0 and 16, whose four low bits are clear, so the changed frame stays
  // canonical base64url whatever its length.
  one_off.frame.back() = one_off.frame.back() == 'A' ? 'Q' : 'A';
  SealedKeyEnvelope rehashed = one_off;
  // With the hash made to fit the changed frame, the hash comparison passes and only the
  // signature, which was made over the old hash, can refuse it.
  rehashed.ciphertext_hash = sha256_base64(rehashed.frame);
  struct Case {
    std::string_view what;
    const Device& recipient;
    KeyEnvelopeHeader header;
    SealedKeyEnvelope envelope;
    std::string_view error;
  };
  // A changed header fact fails as a bad signature and not as a failed decryption, so the
  // signature is checked before the frame is opened. In the case with one character off, the
  // header and the signed hash still agree; only comparing that hash with the frame finds the
  // change.
  const Case cases[] = {
      {"other recipient", c_, header(kEnvelopeBoard, c_, a_), envelope, kUnverified},
      {"other board", b_, header(kOtherEnvelopeBoard, b_, a_), envelope, kUnverified},
      {"other epoch", b_, header(kEnvelopeBoard, b_, a_, 2), envelope, kUnverified},
      {"other sender", b_, header(kEnvelopeBoard, b_, d), envelope, kUnverified},
      {"frame one character off", b_, header(kEnvelopeBoard, b_, a_), one_off,
       "The task-board key envelope ciphertext hash is invalid."},
      {"signed over another frame", b_, header(kEnvelopeBoard, b_, a_), rehashed, kUnverified},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_epoch_key_envelope(c.recipient.wrapping_secret, a_.public_keys(), c.header, c.envelope).error(),
              c.error)
        << c.what;
  }
}

TEST_F(KeyEnvelopeTest, SignatureAndKeyTextsAreCheckedBeforeVerifying) {
  const SealedKeyEnvelope envelope = seal_a_to_b();
  const KeyEnvelopeHeader facts = header(kEnvelopeBoard, b_, a_);
  const std::string signer = a_.public_keys().signing_public_key;
  // Ed25519 encodes the y coordinate little-endian, so this is the key text for y = 3. It has the
  // right length and must be refused for the point it names.
  std::string y3(32, '\0');
  y3[0] = '\x03';
  struct Case {
    std::string key;
    std::string signature;
    std::string_view error;
  };
  // 85 characters leave one over after groups of four, which no byte count produces. An added A
  // makes 87 characters, a canonical text of 65 bytes, and so reaches the length check; likewise
  // 43 characters and an A are 33 bytes of key.
  const Case cases[] = {
      {signer, envelope.signature.substr(0, 85), "Task-sync signature is not canonical base64url."},
      {signer, envelope.signature + "A", "Task-sync signature must be exactly 64 bytes."},
      {signer, envelope.signature + "=", "Task-sync signature is not canonical base64url."},
      {"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", envelope.signature, "Task-sync signing public key is invalid."},
      {base64url_encode(y3), envelope.signature, "Task-sync signing public key is invalid."},
      {"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", envelope.signature, "Task-sync signing public key is invalid."},
      {signer + "A", envelope.signature, "Task-sync signing public key must be exactly 32 bytes."},
      {signer + "=", envelope.signature, "Task-sync signing public key is not canonical base64url."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_task_sync_signature(c.key, facts, envelope.ciphertext_hash, c.signature).error(), c.error)
        << c.key << " " << c.signature;
  }
  EXPECT_TRUE(verify_task_sync_signature(signer, facts, envelope.ciphertext_hash, envelope.signature).has_value());
  KeyEnvelopeHeader schema_two = facts;
  schema_two.schema = 2;
  // The empty key would be an error as well, so this result shows that the header is checked
  // before the key text.
  EXPECT_EQ(verify_task_sync_signature("", schema_two, envelope.ciphertext_hash, envelope.signature).error(),
            "Task-sync key-envelope header is unsupported.");
  EXPECT_EQ(key_envelope_aad(schema_two).error(), "Task-sync key-envelope header is unsupported.");
}

TEST_F(KeyEnvelopeTest, DerivationAgreesOnBothSidesAndRefusesSmallOrderKeys) {
  // Each side combines its own secret with the other's public key. The board, epoch and ids go in
  // identically on both sides, recipient first, since a different value such as epoch 2 below
  // gives another key.
  auto sealer =
      derive_envelope_key(a_.wrapping_secret, b_.public_keys().wrapping_public_key, kEnvelopeBoard, 1, b_.id, a_.id);
  auto opener =
      derive_envelope_key(b_.wrapping_secret, a_.public_keys().wrapping_public_key, kEnvelopeBoard, 1, b_.id, a_.id);
  ASSERT_TRUE(sealer.has_value());
  EXPECT_EQ(*sealer, *opener);
  auto other_epoch =
      derive_envelope_key(a_.wrapping_secret, b_.public_keys().wrapping_public_key, kEnvelopeBoard, 2, b_.id, a_.id);
  EXPECT_NE(*sealer, *other_epoch);
  EXPECT_EQ(
      derive_envelope_key(a_.wrapping_secret, base64url_encode(std::string(32, '\0')), kEnvelopeBoard, 1, b_.id, a_.id)
          .error(),
      "Task-sync recipient public key is invalid.");
  // Four characters are a canonical text of three bytes, so the length check is the one that
  // answers.
  EXPECT_EQ(derive_envelope_key(a_.wrapping_secret, "AAAA", kEnvelopeBoard, 1, b_.id, a_.id).error(),
            "Task-sync recipient public key must be exactly 32 bytes.");
  // Recipient and sender are the same device here, in the ids as well as in the keys.
  EXPECT_EQ(seal_epoch_key_envelope(a_.wrapping_secret, a_.signing_seed, a_.public_keys().wrapping_public_key,
                                    header(kEnvelopeBoard, a_, a_), epoch_key_)
                .error(),
            "A task-board epoch key cannot be sent to the same device.");
}

TEST_F(KeyEnvelopeTest, PlaintextIsReadStrictlyAndItsBindingsCompared) {
  auto written = build_key_envelope_plaintext(kEnvelopeBoard, 1, b_.id, a_.id, epoch_key_);
  ASSERT_TRUE(written.has_value());
  const std::string& text = written->text();
  EXPECT_EQ(text.substr(0, 14), R"({"epoch_key":")");
  EXPECT_LT(text.size(), 300U);
  // Replaces the first match in the good plaintext. The text to replace must occur in it:
  // otherwise find returns npos and replace throws std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const std::string key_text = base64url_encode(epoch_key_.bytes());
  // The same seven values as a JSON array, told apart by position alone: version, kind, board,
  // epoch, recipient, sender and key. The reader accepts this form too, so the order is part of
  // what it understands.
  const std::string array_form = R"([1,"key-envelope",")" + std::string(kEnvelopeBoard) + R"(",1,")" + b_.id +
                                 R"(",")" + a_.id + R"(",")" + key_text + R"("])";
  constexpr std::string_view kInvalid = "The decrypted task-board key envelope is invalid.";
  constexpr std::string_view kBindings = "The decrypted task-board key envelope has unexpected bindings.";
  struct Case {
    std::string plaintext;
    std::string_view error;  // empty: opens
  };
  // An unknown, repeated or missing member makes the plaintext invalid, while a well-formed one
  // with a wrong value fails on its bindings. Version 2 is read and then found not to match;
  // version 256 is already refused while reading. The byte FF never occurs in UTF-8. A 31-byte key
  // passes the reading and fails only on its length.
  const Case cases[] = {
      {text, ""},
      {array_form, ""},
      {with(R"("v":1)", R"("v":1,"w":1)"), kInvalid},
      {with(R"("v":1)", R"("v":1,"v":1)"), kInvalid},
      {with(R"("epoch_key":")" + key_text + R"(",)", ""), kInvalid},
      {with("key-envelope", "key_envelope"), kBindings},
      {with(R"("v":1)", R"("v":2)"), kBindings},
      {with(R"("key_epoch":1)", R"("key_epoch":2)"), kBindings},
      {with(R"("v":1)", R"("v":256)"), kInvalid},
      {text + "\xFF", "The decrypted task-board key envelope is not UTF-8."},
      {with(key_text, base64url_encode(std::string(31, 'k'))), "Task-sync epoch key must be exactly 32 bytes."},
  };
  for (const Case& c : cases) {
    auto opened = open_key_envelope_plaintext(c.plaintext, kEnvelopeBoard, 1, b_.id, a_.id);
    if (c.error.empty()) {
      ASSERT_TRUE(opened.has_value()) << c.plaintext << opened.error();
      EXPECT_EQ(*opened, epoch_key_);
    } else {
      EXPECT_EQ(opened.error(), c.error) << c.plaintext;
    }
  }
}

}  // namespace
}  // namespace qz::remote
