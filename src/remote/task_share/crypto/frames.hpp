#pragma once
// Task-sync ciphertext frames: nonce (24) || XChaCha20-Poly1305 ciphertext ||
// tag (16), carried as canonical unpadded Base64url. The frame has no header:
// the caller's key and associated data decide what opens it. The kind only
// selects the size limits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

enum class TaskSyncFrameKind : std::uint8_t { kData, kSnapshot, kKeyEnvelope };

inline constexpr std::size_t kFrameNonceBytes = 24;
inline constexpr std::size_t kFrameOverheadBytes = 40;  // nonce and tag
inline constexpr std::size_t kLargestFramePlaintext = 196568;
inline constexpr std::size_t kLargestEnvelopePlaintext = 3032;

[[nodiscard]] std::size_t frame_plaintext_limit(TaskSyncFrameKind kind);

using FrameNonce = std::array<unsigned char, kFrameNonceBytes>;

// What every opening under the wrong key or associated data, or of altered
// bytes, answers.
inline constexpr std::string_view kFrameAuthenticationFailed = "Task-sync ciphertext authentication failed.";

// The frame text; "Task-sync plaintext exceeds its protocol frame limit." or
// "Task-sync encryption failed.". The key's working copy is wiped.
Result<std::string, std::string> seal_task_sync_frame(const Key32& key, const FrameNonce& nonce,
                                                      std::string_view associated_data, std::string_view plaintext,
                                                      TaskSyncFrameKind kind);

// The same under 24 fresh bytes of the system's secure random source.
Result<std::string, std::string> seal_task_sync_frame_random_nonce(const Key32& key, std::string_view associated_data,
                                                                   std::string_view plaintext, TaskSyncFrameKind kind);

// Decoding and the length bounds only ("... ciphertext frame is not canonical
// base64url.", "... is too short.", "... exceeds its protocol limit.").
Result<void, std::string> parse_task_sync_frame(std::string_view frame_text, TaskSyncFrameKind kind);

// The plaintext; the parse failures above or "Task-sync ciphertext
// authentication failed.".
Result<std::string, std::string> open_task_sync_frame(const Key32& key, std::string_view associated_data,
                                                      std::string_view frame_text, TaskSyncFrameKind kind);

}  // namespace qz::remote
