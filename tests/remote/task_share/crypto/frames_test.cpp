/*
 * Checks how plaintexts are sealed into base64url frames, parsed and opened again, along with the
 * text form of 32-byte fields. Most tests seal a good frame first and then damage it in one
 * respect, so that the error text shows which check refused it. Sealing draws a random nonce, so
 * the tests compare sizes, errors and reopened plaintexts and not fixed frame texts.
 */
#include "remote/task_share/crypto/frames.hpp"

#include <gtest/gtest.h>

#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/crypto_test_support.hpp"
#include "remote/task_share/crypto/digests.hpp"

namespace qz::remote {
namespace {

constexpr auto kData = TaskSyncFrameKind::kData;
constexpr auto kEnvelope = TaskSyncFrameKind::kKeyEnvelope;

TEST(TaskSyncFrames, SizeLimitsOfEachKind) {
  const Key32 key = testing::counting_key(1);
  struct Case {
    std::size_t plaintext;
    TaskSyncFrameKind kind;
    bool seals;
    std::size_t text_length;
  };
  // A frame adds 40 bytes to its plaintext, a 24-byte nonce and a 16-byte tag, and is written as
  // base64url without padding. An empty plaintext thus gives 40 bytes or 54 characters, 3032 gives
  // 3072 bytes or 4096 characters, and 196568 gives 196608 bytes or 262144 characters. One byte
  // more is refused when sealing.
  const Case cases[] = {
      {0, kData, true, 54},
      {0, kEnvelope, true, 54},
      {3032, kEnvelope, true, 4096},
      {3033, kEnvelope, false, 0},
      {196568, kData, true, 262144},
      {196569, kData, false, 0},
      {196568, TaskSyncFrameKind::kSnapshot, true, 262144},
  };
  for (const Case& c : cases) {
    const std::string plaintext(c.plaintext, 'p');
    auto frame = seal_task_sync_frame_random_nonce(key, "aad", plaintext, c.kind);
    if (!c.seals) {
      EXPECT_EQ(frame.error(), "Task-sync plaintext exceeds its protocol frame limit.") << c.plaintext;
      continue;
    }
    ASSERT_TRUE(frame.has_value()) << c.plaintext;
    EXPECT_EQ(frame->size(), c.text_length);
    EXPECT_EQ(open_task_sync_frame(key, "aad", *frame, c.kind), plaintext);
  }
}

TEST(TaskSyncFrames, ParseRefusesBadTextsAndLengths) {
  const Key32 key = testing::counting_key(1);
  // 3033 bytes of plaintext make a frame of 3073 bytes, which is 4098 characters: allowed for
  // data, but two characters over the envelope limit. The limit therefore has to come from the
  // kind passed to the parser.
  const std::string large = *seal_task_sync_frame_random_nonce(key, "", std::string(3033, 'x'), kData);
  EXPECT_TRUE(parse_task_sync_frame(large, kData).has_value());
  EXPECT_EQ(parse_task_sync_frame(large, kEnvelope).error(), "Task-sync ciphertext frame exceeds its protocol limit.");
  const std::string valid = *seal_task_sync_frame_random_nonce(key, "", "", kData);
  // 40 bytes are 54 characters: the last one carries 2 bits of data and 4
  // unused bits, here set.
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string stray_bits = valid;
  // A canonical last character has its four low bits clear, so setting the lowest one always picks
  // a different character, which a lenient decoder would read as the same bytes.
  stray_bits.back() = kAlphabet[kAlphabet.find(stray_bits.back()) | 1U];
  struct Case {
    std::string text;
    std::string_view error;
  };
  // The texts with + and / are 54 characters long, the length of a valid frame, so only the
  // alphabet can refuse them. The empty text counts as not canonical and not as too short.
  const Case cases[] = {
      {std::string(52, 'A'), "Task-sync ciphertext frame is too short."},  // 39 bytes
      {"", "Task-sync ciphertext frame is not canonical base64url."},
      {valid + "=", "Task-sync ciphertext frame is not canonical base64url."},
      {std::string(52, 'A') + "+A", "Task-sync ciphertext frame is not canonical base64url."},
      {std::string(52, 'A') + "/A", "Task-sync ciphertext frame is not canonical base64url."},
      {stray_bits, "Task-sync ciphertext frame is not canonical base64url."},
      {std::string(53, 'A'), "Task-sync ciphertext frame is not canonical base64url."},  // 1 modulo 4
  };
  for (const Case& c : cases) EXPECT_EQ(parse_task_sync_frame(c.text, kData).error(), c.error) << c.text;
}

TEST(TaskSyncFrames, AnyChangeFailsAuthentication) {
  const Key32 key = testing::counting_key(1);
  const std::string frame = *seal_task_sync_frame_random_nonce(key, "header", "some plaintext", kData);
  const std::string bytes = *decode_task_sync_base64url(frame, "ciphertext frame");
  constexpr std::string_view kFailed = "Task-sync ciphertext authentication failed.";
  // The positions are the first and last nonce byte, the first and last ciphertext byte and the
  // last tag byte. With 14 bytes of plaintext the frame has 54 bytes, so size - 17 is 37, the byte
  // just before the tag.
  for (std::size_t position : {std::size_t{0}, std::size_t{23}, std::size_t{24}, bytes.size() - 17, bytes.size() - 1}) {
    std::string flipped = bytes;
    flipped[position] = static_cast<char>(flipped[position] ^ 0x01);
    EXPECT_EQ(open_task_sync_frame(key, "header", base64url_encode(flipped), kData).error(), kFailed) << position;
  }
  EXPECT_EQ(open_task_sync_frame(key, "other header", frame, kData).error(), kFailed);
  EXPECT_EQ(open_task_sync_frame(testing::counting_key(2), "header", frame, kData).error(), kFailed);
  const std::string again = *seal_task_sync_frame_random_nonce(key, "header", "some plaintext", kData);
  EXPECT_NE(again, frame);
  EXPECT_EQ(open_task_sync_frame(key, "header", again, kData), "some plaintext");
}

TEST(TaskSyncBase64url, KeyFieldsAreCanonical32ByteTexts) {
  // 32 bytes are 43 characters without padding.
  const std::string hash = sha256_base64("frame text");
  EXPECT_EQ(hash.size(), 43U);
  EXPECT_TRUE(decode_key_32(hash, "ciphertext hash").has_value());
  EXPECT_NE(sha256_base64(*decode_task_sync_base64url(hash, "x")), hash);
  struct Case {
    std::string text;
    std::string_view error;
  };
  // The 31- and 33-byte texts are canonical themselves, so they reach the length check. The 43rd
  // character of a hash carries two unused bits; B is 1 and C is 2 in the alphabet, so either one
  // sets an unused bit and is refused.
  const Case cases[] = {
      {hash + "=", "Task-sync ciphertext hash is not canonical base64url."},
      {base64url_encode(std::string(31, 'a')), "Task-sync ciphertext hash must be exactly 32 bytes."},
      {base64url_encode(std::string(33, 'a')), "Task-sync ciphertext hash must be exactly 32 bytes."},
      {hash.substr(0, 42) + (hash[42] == 'B' ? "C" : "B"), "Task-sync ciphertext hash is not canonical base64url."},
      {"", "Task-sync ciphertext hash is not canonical base64url."},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_key_32(c.text, "ciphertext hash").error(), c.error) << c.text;
}

}  // namespace
}  // namespace qz::remote
