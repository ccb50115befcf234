/*
 * Seals plaintext into Base64url frame text and opens it again with libsodium's
 * XChaCha20-Poly1305. Sealing checks the size limit of the kind, lays the nonce in front of the
 * cipher output and encodes the whole. Opening and parsing share one decoding step, which applies
 * the length bounds before a key is touched. No state is kept between calls.
 */
#include "remote/task_share/crypto/frames.hpp"

#include "platform/crypto/libsodium.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/crypto_internal.hpp"

namespace qz::remote {
namespace {

using crypto_internal::bytes_of;

// The lower bound is what lets open_task_sync_frame subtract the overhead without wrapping. A
// 40-byte frame passes and stands for an empty plaintext, while 39 bytes are refused. The upper
// bound mirrors the sealing limit: a key envelope may decode to at most 3032 + 40 = 3072 bytes.
Result<std::string, std::string> decode_frame(std::string_view frame_text, TaskSyncFrameKind kind) {
  QZ_TRY(std::string frame, decode_task_sync_base64url(frame_text, "ciphertext frame"));
  if (frame.size() < kFrameOverheadBytes) return fail(std::string("Task-sync ciphertext frame is too short."));
  if (frame.size() > frame_plaintext_limit(kind) + kFrameOverheadBytes) {
    return fail(std::string("Task-sync ciphertext frame exceeds its protocol limit."));
  }
  return frame;
}

}  // namespace

std::size_t frame_plaintext_limit(TaskSyncFrameKind kind) {
  return kind == TaskSyncFrameKind::kKeyEnvelope ? kLargestEnvelopePlaintext : kLargestFramePlaintext;
}

Result<std::string, std::string> seal_task_sync_frame(const Key32& key, const FrameNonce& nonce,
                                                      std::string_view associated_data, std::string_view plaintext,
                                                      TaskSyncFrameKind kind) {
  if (plaintext.size() > frame_plaintext_limit(kind)) {
    return fail(std::string("Task-sync plaintext exceeds its protocol frame limit."));
  }
  const Key32 working_key = key;
  std::string frame(plaintext.size() + kFrameOverheadBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(frame.data());
  std::copy(nonce.begin(), nonce.end(), out);
  unsigned long long sealed_length = 0;
  // The cipher writes behind the 24 nonce bytes, and its output is the plaintext length plus the
  // 16-byte tag. Five bytes of plaintext make a 45-byte frame and a sealed length of 21, and 21 +
  // 24 must give 45 again. The null argument is libsodium's unused secret nonce.
  if (crypto::libsodium().xchacha_encrypt(out + kFrameNonceBytes, &sealed_length, bytes_of(plaintext), plaintext.size(),
                                          bytes_of(associated_data), associated_data.size(), nullptr, nonce.data(),
                                          working_key.data()) != 0 ||
      sealed_length + kFrameNonceBytes != frame.size()) {
    return fail(std::string("Task-sync encryption failed."));
  }
  return base64url_encode(frame);
}

// XChaCha20-Poly1305 needs a nonce that does not repeat under one key. Callers of
// seal_task_sync_frame carry that duty themselves; here the random source takes it over.
Result<std::string, std::string> seal_task_sync_frame_random_nonce(const Key32& key, std::string_view associated_data,
                                                                   std::string_view plaintext, TaskSyncFrameKind kind) {
  FrameNonce nonce;
  crypto::libsodium().random_bytes(nonce.data(), nonce.size());
  return seal_task_sync_frame(key, nonce, associated_data, plaintext, kind);
}

Result<void, std::string> parse_task_sync_frame(std::string_view frame_text, TaskSyncFrameKind kind) {
  QZ_TRY_VOID(decode_frame(frame_text, kind));
  return {};
}

Result<std::string, std::string> open_task_sync_frame(const Key32& key, std::string_view associated_data,
                                                      std::string_view frame_text, TaskSyncFrameKind kind) {
  QZ_TRY(std::string frame, decode_frame(frame_text, kind));
  const Key32 working_key = key;
  std::string plaintext(frame.size() - kFrameOverheadBytes, '\0');
  unsigned long long opened_length = 0;
  const auto* sealed = bytes_of(frame) + kFrameNonceBytes;
  // The nonce is read from the first 24 bytes of the frame, and the tag is still part of the
  // sealed input.
  if (crypto::libsodium().xchacha_decrypt(reinterpret_cast<unsigned char*>(plaintext.data()), &opened_length, nullptr,
                                          sealed, frame.size() - kFrameNonceBytes, bytes_of(associated_data),
                                          associated_data.size(), bytes_of(frame), working_key.data()) != 0) {
    return fail(std::string(kFrameAuthenticationFailed));
  }
  plaintext.resize(opened_length);
  return plaintext;
}

}  // namespace qz::remote
